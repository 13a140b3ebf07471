#include "app/worker.hpp"

#include "app/instability.hpp"
#include "core/globals.hpp"
#include "core/gpu_library.hpp"
#include "core/initial_state.hpp"
#include "core/pass_loop.hpp"
#include "core/run_files.hpp"
#include "zel/start.hpp"
#include "zel/zel.hpp"

void (*after_pass)(double call_seconds);

namespace {

// The whole lattice in this process, on the globals' fields.
Solo_group alone;

}  // namespace

Run_files& run_files() {
    static Run_files files(global_slab, alone, [] { return tmp; });
    return files;
}

void ff() {
    for (;;) {
        zel::wait_while_suspended();
        if (zel::priority_changed) zel::priority_changed = false;
        if (zel::ask_stop || lattice_unstable()) return;

        const Pass_outcome pass =
            run_pass(Pass_run{global_slab(), nz0 * devcount, &alone, &run_files()});

        // Nothing more is written from a lattice that is no longer finite;
        // the run ends here as a stop would end it.
        if (pass.unstable) {
            lattice_became_unstable();
            zel::ask_update();
            return;
        }
        if (after_pass) after_pass(pass.seconds);
        zel::ask_update();
    }
}
