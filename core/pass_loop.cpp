#include "core/pass_loop.hpp"

#include <atomic>

#include "core/gpu_library.hpp"
#include "core/initial_state.hpp"
#include "core/pass.hpp"

namespace {

// A counter another thread may read while the pass runs.
template <class T>
void publish(T& variable, T value) {
    std::atomic_ref<T>(variable).store(value, std::memory_order_release);
}

}  // namespace

Pass_outcome run_pass(const Pass_run& run) {
    const Run_config& config = run.run->config;
    Run_counters& c = run.run->counters;
    const int nt = config.nt;
    Pass_outcome pass;
    pass.before = c.it;

    publish(c.t, c.t + nt);
    fill_temperature(run.host, c.t, c.Tem, config.temp_amplitude);

    const double waited = run.halo ? run.halo->seconds_waiting() : 0;
    pass.seconds = timed_library_call(run.host, *run.run);
    if (run.halo) pass.halo_wait = run.halo->seconds_waiting() - waited;

    publish(c.tics1,
            tics_per_node_step(c.l2 - c.l1, config.nx0, config.ny0, config.nz0, c.devcount, nt));
    publish(c.it, pass.before + nt);
    publish(c.tics_st, tics_standard(c.tics1, config.CPU_MHz));
    pass.after = c.it;
    const double updates = double(config.nx0) * config.ny0 * run.height * nt;
    pass.mlups = pass.seconds > 0 ? updates / pass.seconds * 1e-6 : 0;

    pass.unstable = run.group->most(UNSTABLE(nullptr) != 0) != 0;
    if (pass.unstable) return pass;

    if (run.files) run.files->after_pass(pass);
    pass.stop = run.group->most(run.stop_requested ? run.stop_requested() : 0);
    return pass;
}
