#include "app/worker.hpp"

#include "app/instability.hpp"
#include "core/globals.hpp"
#include "core/gpu_library.hpp"
#include "core/initial_state.hpp"
#include "core/pass.hpp"
#include "core/run_files.hpp"
#include "zel/shared_value.hpp"
#include "zel/start.hpp"
#include "zel/zel.hpp"

void (*after_pass)(double call_seconds);

Run_files& run_files() {
    static Run_files files;
    return files;
}

void ff() {
    for (;;) {
        zel::wait_while_suspended();
        if (zel::priority_changed) zel::priority_changed = false;
        if (zel::ask_stop || lattice_unstable()) return;

        zel::store_shared(t, t + nt);
        TempDistr(temp_amplitude);

        const double seconds = timed_library_call();

        zel::store_shared(tics1, tics_per_node_step(l2 - l1, nx0, ny0, nz0, devcount, nt));
        const int it_before = it;
        zel::store_shared(it, it_before + nt);
        zel::store_shared(tics_st, tics_standard(tics1, CPU_MHz));

        // Nothing more is written from a lattice that is no longer finite;
        // the run ends here as a stop would end it.
        if (lattice_became_unstable()) {
            zel::ask_update();
            return;
        }

        // Volumes, checkpoints and log rows that are due; a failure has
        // said why on standard error (once for a run of failures with one
        // reason) and the run goes on.
        const double updates = double(nx0) * ny0 * nz0 * devcount * nt;
        run_files().after_pass(it_before, it, seconds > 0 ? updates / seconds * 1e-6 : 0);

        if (after_pass) after_pass(seconds);
        zel::ask_update();
    }
}
