#include "app/worker.hpp"

#include <chrono>

#include "core/globals.hpp"
#include "core/gpu_library.hpp"
#include "core/initial_state.hpp"
#include "core/pass.hpp"
#include "core/snapshots.hpp"
#include "zel/shared_value.hpp"
#include "zel/start.hpp"
#include "zel/zel.hpp"

void (*after_pass)(double call_seconds);

void ff() {
    for (;;) {
        while (zel::suspend_flag) {
        }
        if (zel::priority_changed) zel::priority_changed = false;
        if (zel::ask_stop) return;

        zel::store_shared(t, t + nt);
        TempDistr(temp_amplitude);

        const auto call_began = std::chrono::steady_clock::now();
        l1 = read_cycle_counter();
        SUBR(ro, ro2, Temp, tauinv);
        l2 = read_cycle_counter();
        const std::chrono::duration<double> call_time =
            std::chrono::steady_clock::now() - call_began;

        zel::store_shared(tics1, tics_per_node_step(l2 - l1, nx0, ny0, nz0, devcount, nt));
        const int it_before = it;
        zel::store_shared(it, it_before + nt);
        zel::store_shared(tics_st, tics_standard(tics1, CPU_MHz));

        // A failed snapshot has already said why on standard error; the run
        // goes on and the next due pass tries again.
        if (volume_due(it_before, it, volume_every)) WriteFileView2(volume_prefix);

        if (after_pass) after_pass(call_time.count());
        zel::ask_update();
    }
}
