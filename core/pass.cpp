#include "core/pass.hpp"

#include <chrono>

#include "core/gpu_library.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

std::uint64_t read_cycle_counter([[maybe_unused]] int CPU_MHz) {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const auto u = static_cast<std::uint64_t>(ns);
    const auto mhz = static_cast<std::uint64_t>(CPU_MHz);
    // ns * MHz / 1000, split so that the product cannot overflow.
    return (u / 1000) * mhz + (u % 1000) * mhz / 1000;
#endif
}

double tics_per_node_step(std::uint64_t cycles, int nx0, int ny0, int nz0, int devcount, int nt) {
    // The 32-bit product wraps as the hardware's would, without overflowing
    // a signed type.
    const auto product = static_cast<std::uint32_t>(nx0) * static_cast<std::uint32_t>(devcount) *
                         static_cast<std::uint32_t>(ny0) * static_cast<std::uint32_t>(nz0);
    const auto n = static_cast<std::int32_t>(product);
    if (n == 0 || nt == 0) return 0.0;
    const auto n_wide = static_cast<std::uint64_t>(static_cast<std::int64_t>(n));
    const auto nt_wide = static_cast<std::uint64_t>(static_cast<std::int64_t>(nt));
    return static_cast<double>(cycles / n_wide / nt_wide);
}

double tics_standard(double tics1, int CPU_MHz) {
    return tics1 * 512.0 * 1566.0 / CPU_MHz;
}

namespace {

long long floor_div(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

bool volume_due(int before, int after, int every) {
    if (every <= 0) return false;
    return floor_div(after, every) > floor_div(before, every);
}

double timed_library_call(const Host_slab& host, Run& run) {
    const auto started = std::chrono::steady_clock::now();
    Run_counters& c = run.counters;
    c.l1 = read_cycle_counter(run.config.CPU_MHz);
    SUBR(host.ro[0], host.ro[1], host.Temp, run.tauinv());
    c.l2 = read_cycle_counter(run.config.CPU_MHz);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}
