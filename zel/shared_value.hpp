// Race-free access to a plain variable that one thread writes while another
// reads it: the worker's counters and cost figures (t, it, tics1, tics_st)
// stay ordinary globals, so input fields can bind to them by reference, and
// both sides go through these two functions. Neither ever blocks.
//
// Order: a store releases and a load acquires, so whatever the writer did
// before the store is visible to a reader that sees the stored value.
#pragma once

#include <atomic>
#include <type_traits>

namespace zel {

template <class T>
T load_shared(T& v) {
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    return std::atomic_ref<T>(v).load(std::memory_order_acquire);
}

template <class T>
void store_shared(T& v, std::type_identity_t<T> value) {
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    std::atomic_ref<T>(v).store(value, std::memory_order_release);
}

}  // namespace zel
