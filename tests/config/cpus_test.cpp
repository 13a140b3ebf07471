// The cpus a process may run on, as the messages write them.
#include "config/cpus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Cpus, ListTextIsTasksetsForm) {
    const struct {
        std::vector<int> cpus;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{3}, "3"},
        {{0, 1}, "0-1"},
        {{11, 12, 13, 14}, "11-14"},
        {{0, 2, 4}, "0,2,4"},
        {{0, 1, 2, 3, 8, 10, 11}, "0-3,8,10-11"},
        {{5, 7, 8, 9, 1023}, "5,7-9,1023"},
    };
    for (const auto& c : cases) EXPECT_EQ(cpu_list_text(c.cpus), c.text) << c.text;
}

TEST(Cpus, UsableOnesAreAscendingAndOnline) {
    const std::vector<int> cpus = usable_cpus();
    ASSERT_FALSE(cpus.empty());
    for (std::size_t i = 1; i < cpus.size(); ++i) EXPECT_LT(cpus[i - 1], cpus[i]);
    EXPECT_LE(int(cpus.size()), online_cpus());
    EXPECT_EQ(default_thread_count(), std::min<int>(int(cpus.size()), 1024));
}

}  // namespace
