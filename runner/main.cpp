// kovrat-run: the batch runner. The desktop program's run without a window:
// the same configuration ("./ini.txt"), start-up, passes of nt steps and
// files, until the step counter reaches `steps`.
//
// Exit status: 0 done, or stopped by SIGTERM or SIGINT with a checkpoint
// written; 2 a bad option, configuration or checkpoint, or a refusal of the
// compute library; 3 the lattice became unstable.
//
// Started by mpirun with more than one process, the run is split over them
// (runner/split_run.hpp); otherwise MPI is not used at all.
#include <mpi.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/key_table.hpp"
#include "core/gpu_library.hpp"
#include "core/pass_loop.hpp"
#include "core/run.hpp"
#include "core/run_files.hpp"
#include "core/start.hpp"
#include "runner/progress.hpp"
#include "runner/split_run.hpp"
#include "runner/stop_signals.hpp"

#ifndef KOVRAT_VERSION
#define KOVRAT_VERSION "unknown"
#endif

namespace {

// The run in this process alone, as it always was.
int run_single(const Run_options& o) {
    Run_config config = read_configuration(program_inputs(Program::kovrat_run, "kovrat-run"));
    if (!apply_options(o, config, true)) return 2;
    if (!check_restart(config, "kovrat-run", config.steps)) return 2;
    std::string why;
    if (config.restart.empty() && !step_counter_fits(0, config.steps, config.nt, why)) {
        std::fprintf(stderr, "kovrat-run: %s: %s\n", run_config_file, why.c_str());
        return 2;
    }
    if (!config.has("seed") && config.restart.empty()) {
        settle_seed(config, clock_seed());
        std::fprintf(
            stderr,
            "kovrat-run: no seed set: the start's noise uses seed %llu (the line seed %llu "
            "in ini.txt repeats this start)\n",
            (unsigned long long)config.seed, (unsigned long long)config.seed);
    }

    Run run(std::move(config), "kovrat-run");
    const Run_config& c = run.config;
    const int& it = run.counters.it;
    Run_state state(c.nx0, c.ny0, c.nz0, c.devices);
    if (!start_lattice(run, state)) return 2;
    state.drop_velocity();
    Solo_group alone;
    Run_files files(
        run, [&state] { return state.slab(); }, alone, [&state] { return state.staging(); });
    if (!files.start(checked_before_start)) return 2;
    catch_stop_signals(false);

    const double nodes = double(c.nx0) * c.ny0 * c.nz0 * run.counters.devcount;
    Progress progress(stderr, isatty(STDERR_FILENO), c.log_every, nodes, it, c.steps);
    const Pass_run pass_run{&run, state.slab(), state.height(), &alone, &files, stop_signal};
    int stop = stop_signal();
    while (it < c.steps && !stop) {
        const Pass_outcome pass = run_pass(pass_run);
        if (pass.unstable) {
            progress.finish();
            report_instability(run, it, files.last_checkpoint());
            return 3;
        }
        progress.passed(it, pass.seconds);
        stop = pass.stop;
    }
    progress.finish();

    if (stop) {
        const char* name = stop_signal_name(stop);
        std::string written;
        if (!files.checkpoint_at_stop(written)) {
            std::fprintf(stderr, "kovrat-run: stopped by %s at step %d; the checkpoint failed\n",
                         name, it);
            return 1;
        }
        std::fprintf(stderr, "kovrat-run: stopped by %s at step %d; checkpoint %s\n", name, it,
                     written.c_str());
        return 0;
    }
    std::fprintf(stderr, "kovrat-run: done at step %d\n", it);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App options{
        "kovrat-run: the Kovrat-flow two-phase lattice-Boltzmann run without a window.\n"
        "Reads ./ini.txt as kovrat-flow does and runs until the step counter reaches steps.\n"
        "Exit status: 0 done or stopped by SIGTERM/SIGINT with a checkpoint, 2 bad input,\n"
        "3 the lattice became unstable.",
        "kovrat-run"};
    options.set_version_flag("--version", "kovrat-run " KOVRAT_VERSION);
    int steps_option = 0;
    auto* steps_flag =
        options
            .add_option("--steps", steps_option, "stop once the step counter reaches N (key steps)")
            ->type_name("N")
            ->check(CLI::NonNegativeNumber);
    std::string restart_option;
    auto* restart_flag =
        options
            .add_option("--restart", restart_option, "continue from this checkpoint (key restart)")
            ->type_name("FILE");
    bool help_keys = false;
    options.add_flag("--help-keys", help_keys,
                     "print every key of ini.txt: its type, default, rule, programs and meaning");
    try {
        options.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return options.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return options.exit(e);
    } catch (const CLI::ParseError& e) {
        options.exit(e);
        return 2;
    }

    if (help_keys) {
        const Config_inputs here = program_inputs(Program::kovrat_run, "kovrat-run");
        std::fputs(key_table_help(&here).c_str(), stdout);
        return 0;
    }

    Run_options o;
    o.steps_set = steps_flag->count() > 0;
    o.steps = steps_option;
    o.restart_set = restart_flag->count() > 0;
    o.restart = restart_option;
    if (!started_by_mpi()) return run_single(o);

    // hwloc's GL component, which Open MPI loads, connects to every X
    // server it finds: a job of days must not end with a desktop session
    // that closes. The topology needs no GL devices.
    setenv("HWLOC_COMPONENTS", "-gl", 0);
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    const int status = ranks > 1 ? run_split(o, rank, ranks) : run_single(o);
    MPI_Finalize();
    return status;
}
