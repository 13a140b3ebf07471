#include "app/worker.hpp"

#include <memory>

#include "app/desktop_state.hpp"
#include "app/globals.hpp"
#include "app/instability.hpp"
#include "core/gpu_library.hpp"
#include "core/pass_loop.hpp"
#include "core/run_files.hpp"
#include "zel/start.hpp"
#include "zel/zel.hpp"

void (*after_pass)(double call_seconds);

namespace {

// The whole lattice in this process, on the globals' fields.
Solo_group alone;
std::unique_ptr<Run> the_run;
std::unique_ptr<Run_files> the_files;

}  // namespace

Run& begin_desktop_run() {
    the_files.reset();
    the_run = std::make_unique<Run>(current_run_config(), program_name, desktop_counters);
    the_files = std::make_unique<Run_files>(*the_run, global_slab, alone, [] { return tmp; });
    return *the_run;
}

Run& desktop_run() {
    return the_run ? *the_run : begin_desktop_run();
}

Run_files& run_files() {
    desktop_run();
    return *the_files;
}

void ff() {
    for (;;) {
        zel::wait_while_suspended();
        if (zel::priority_changed) zel::priority_changed = false;
        if (zel::ask_stop || lattice_unstable()) return;

        const Pass_outcome pass =
            run_pass(Pass_run{&desktop_run(), global_slab(), nz0 * devcount, &alone, &run_files()});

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
