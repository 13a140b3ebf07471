#include "core/pass_loop.hpp"

#include <atomic>

#include "core/globals.hpp"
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
    Pass_outcome pass;
    pass.before = it;

    publish(t, t + nt);
    fill_temperature(run.host, t, Tem, temp_amplitude);

    pass.seconds = timed_library_call(run.host);

    publish(tics1, tics_per_node_step(l2 - l1, nx0, ny0, nz0, devcount, nt));
    publish(it, pass.before + nt);
    publish(tics_st, tics_standard(tics1, CPU_MHz));
    pass.after = it;
    const double updates = double(nx0) * ny0 * run.height * nt;
    pass.mlups = pass.seconds > 0 ? updates / pass.seconds * 1e-6 : 0;

    pass.unstable = run.group->most(UNSTABLE(nullptr) != 0) != 0;
    if (pass.unstable) return pass;

    if (run.files) run.files->after_pass(pass.before, pass.after, pass.mlups);
    pass.stop = run.group->most(run.stop_requested ? run.stop_requested() : 0);
    return pass;
}
