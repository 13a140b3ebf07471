#include "config/cpus.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

int online_cpus() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : int(std::min(n, 1L << 20));
}

std::vector<int> usable_cpus() {
    std::vector<int> cpus;
    // A machine with more cpus than cpu_set_t holds refuses the fixed-size
    // mask (EINVAL): grow it until the kernel's fits.
    for (int size = 1024; size <= (1 << 20); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        const int got = sched_getaffinity(0, bytes, set);
        const int error = errno;
        if (got == 0)
            for (int cpu = 0; cpu < size; ++cpu)
                if (CPU_ISSET_S(cpu, bytes, set)) cpus.push_back(cpu);
        CPU_FREE(set);
        if (got == 0 || error != EINVAL) break;
    }
    if (cpus.empty())
        for (int cpu = 0; cpu < online_cpus(); ++cpu) cpus.push_back(cpu);
    return cpus;
}

int default_thread_count() {
    return int(std::clamp<std::size_t>(usable_cpus().size(), 1, 1024));
}

std::string cpu_list_text(const std::vector<int>& cpus) {
    std::string text;
    for (std::size_t i = 0; i < cpus.size();) {
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        if (!text.empty()) text += ',';
        text += std::to_string(cpus[i]);
        if (j > i) text += '-' + std::to_string(cpus[j]);
        i = j + 1;
    }
    return text;
}
