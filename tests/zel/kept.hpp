// Framework objects for tests, allocated once and kept until the process
// ends, as the program keeps its own: the tree never unregisters an object,
// so none may go away while a broadcast can still reach it. Freed at exit,
// after the last broadcast, so leak checkers see nothing lost.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace test_support {

template <class T, class... Args>
T* kept(Args&&... args) {
    static std::vector<std::unique_ptr<T>> store;
    store.push_back(std::make_unique<T>(std::forward<Args>(args)...));
    return store.back().get();
}

}  // namespace test_support
