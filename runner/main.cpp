// kovrat-run: the batch runner. The desktop program's run without a window:
// the same configuration ("./ini.txt"), start-up, passes of nt steps and
// files, until the step counter reaches `steps`.
//
// Exit status: 0 done, or stopped by SIGTERM or SIGINT with a checkpoint
// written; 2 a bad option, configuration or checkpoint, or a refusal of the
// compute library; 3 the lattice became unstable.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>

#include "core/globals.hpp"
#include "core/gpu_library.hpp"
#include "core/initial_state.hpp"
#include "core/pass.hpp"
#include "core/run_files.hpp"
#include "core/start.hpp"
#include "runner/progress.hpp"

#ifndef KOVRAT_VERSION
#define KOVRAT_VERSION "unknown"
#endif

namespace {

// Set by the handler of SIGTERM and SIGINT; the loop stops after the pass in
// progress. Further signals only set it again, so nothing interrupts the
// checkpoint that follows.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal) {
    stop_signal = signal;
}

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// A seed for a start without the key seed, said so that the start can be
// repeated.
std::uint64_t clock_seed() {
    std::random_device device;
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    // Keep it short enough to type back: 0 .. 2^31 - 1.
    return (std::uint64_t(device()) ^ std::uint64_t(now)) & 0x7fffffffu;
}

}  // namespace

int main(int argc, char** argv) {
    program_name = "kovrat-run";
    log_every_default = 1000;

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

    configure();
    if (steps_flag->count()) steps = steps_option;
    if (restart_flag->count()) {
        if (restart_option.empty()) {
            std::fprintf(stderr, "kovrat-run: --restart must name a checkpoint file\n");
            return 2;
        }
        restart = restart_option;
    }
    if (!check_restart()) return 2;
    if (!seeded && restart.empty()) {
        seed = clock_seed();
        seeded = true;
        std::fprintf(
            stderr,
            "kovrat-run: no seed set: the start's noise uses seed %llu (the line seed %llu "
            "in ini.txt repeats this start)\n",
            (unsigned long long)seed, (unsigned long long)seed);
    }

    if (!start_lattice()) return 2;
    Run_files files;
    if (!files.start()) return 2;
    catch_stop_signals();

    const double nodes = double(nx0) * ny0 * nz0 * devcount;
    Progress progress(stderr, isatty(STDERR_FILENO), log_every, nodes, it, steps);
    while (it < steps && !stop_signal) {
        const int before = it;
        t += nt;
        TempDistr(temp_amplitude);
        const auto started = std::chrono::steady_clock::now();
        l1 = read_cycle_counter();
        SUBR(ro, ro2, Temp, tauinv);
        l2 = read_cycle_counter();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        tics1 = tics_per_node_step(l2 - l1, nx0, ny0, nz0, devcount, nt);
        tics_st = tics_standard(tics1, CPU_MHz);
        it = before + nt;

        long long since = 0;
        if (UNSTABLE(&since)) {
            progress.finish();
            std::fprintf(
                stderr,
                "kovrat-run: the lattice became unstable in the pass that ended at step %d "
                "(a density is not finite or at or beyond 3); no further files are "
                "written%s%s\n",
                it, files.last_checkpoint().empty() ? "" : "; the last good checkpoint is ",
                files.last_checkpoint().c_str());
            return 3;
        }
        files.after_pass(before, it, seconds * 1e6 > 0 ? nodes * nt / seconds * 1e-6 : 0);
        progress.passed(it, seconds);
    }
    progress.finish();

    if (stop_signal) {
        const char* name = stop_signal == SIGINT ? "SIGINT" : "SIGTERM";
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
