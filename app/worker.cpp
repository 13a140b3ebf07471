#include "app/worker.hpp"

#include <chrono>

#include "app/globals.hpp"
#include "app/gpu_library.hpp"
#include "app/initial_state.hpp"
#include "app/snapshots.hpp"
#include "zel/shared_value.hpp"
#include "zel/start.hpp"
#include "zel/zel.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

std::uint64_t read_cycle_counter() {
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

void ff() {
    for (;;) {
        while (zel::suspend_flag) {
        }
        if (zel::priority_changed) zel::priority_changed = false;
        if (zel::ask_stop) return;

        zel::store_shared(t, t + nt);
        TempDistr(0.0);

        l1 = read_cycle_counter();
        SUBR(ro, ro2, Temp, tauinv);
        l2 = read_cycle_counter();

        zel::store_shared(tics1, tics_per_node_step(l2 - l1, nx0, ny0, nz0, devcount, nt));
        const int it_before = it;
        zel::store_shared(it, it_before + nt);
        zel::store_shared(tics_st, tics_standard(tics1, CPU_MHz));

        // A failed snapshot has already said why on standard error; the run
        // goes on and the next due pass tries again.
        if (volume_due(it_before, it, volume_every)) WriteFileView2(volume_prefix);

        zel::ask_update();
    }
}
