/*
 * Runs one simulation as a set of MPI processes that each hold a slab of layers. run_split() first
 * makes sure that all processes agree on configuration, seed and backend, then starts the lattice
 * and the files, repeats run_pass() until the last step or a stop signal, and reports the halo
 * cost. The processes must take the same branches throughout, because most stages contain
 * collective calls. The status is 0 when done or stopped with a checkpoint, 1 when that checkpoint
 * failed, 2 when the start was refused and 3 when the run became unstable.
 */
#include "runner/split_run.hpp"

#include <mpi.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/gpu_library.hpp"
#include "core/pass.hpp"
#include "core/pass_loop.hpp"
#include "core/run.hpp"
#include "core/run_files.hpp"
#include "core/slab_figures.hpp"
#include "core/start.hpp"
#include "runner/halo.hpp"
#include "runner/host_cpus.hpp"
#include "runner/mpi_group.hpp"
#include "runner/progress.hpp"
#include "runner/stop_signals.hpp"

// Options given on the command line override the configuration. An empty restart name is refused
// instead of being taken as no restart; `say` keeps the message to one process.
bool apply_options(const Run_options& o, Run_config& config, bool say) {
    if (o.steps_set) config.steps = o.steps;
    if (!o.restart_set) return true;
    if (o.restart.empty()) {
        if (say) std::fprintf(stderr, "kovrat-run: --restart must name a checkpoint file\n");
        return false;
    }
    config.restart = o.restart;
    return true;
}

bool started_by_mpi() {
    // Only the presence of these launcher variables counts, not their value, so a job of one
    // process qualifies too. Reading the environment works before MPI is initialised.
    return std::getenv("OMPI_COMM_WORLD_SIZE") || std::getenv("PMI_SIZE") ||
           std::getenv("PMIX_RANK");
}

int run_split(const Run_options& o, int rank, int ranks) {
    // Messages name the process that saw the fault.
    const std::string name =
        "kovrat-run (rank " + std::to_string(rank) + " of " + std::to_string(ranks) + ")";
    // A bad value ends this process with status 2 here; mpirun then ends
    // the others.
    Run_config config = read_configuration(program_inputs(Program::kovrat_run, name, ranks));
    if (!apply_options(o, config, rank == 0)) return 2;

    // The first layer and the layer count stay 0 until slab_range fills them in below; the
    // agreements before that need only the communicator and the ranks.
    Slab slab{MPI_COMM_WORLD, rank, ranks, 0, 0, config.nz0 * config.devices};
    std::string reason;
    {
        // Rank 0's configuration against every other's: the keys of the
        // table's ranks_agree (all but those of one process's own host, such
        // as threads and backend), with the options applied.
        std::string mine = agreement_digest(config), first = mine;
        // The length is broadcast first because a differing digest may have another length. `mine`
        // stays untouched for the comparison, which is always equal on rank 0.
        int length = int(first.size());
        MPI_Bcast(&length, 1, MPI_INT, 0, slab.comm);
        first.resize(std::size_t(length));
        MPI_Bcast(first.data(), length, MPI_CHAR, 0, slab.comm);
        const bool same = mine == first;
        if (!same)
            std::fprintf(stderr,
                         "%s: %s or the options differ from rank 0's: every process must run "
                         "the same configuration\n",
                         name.c_str(), run_config_file);
        // Each differing process has already printed its own message, so `reason` is left empty
        // and the agreement only makes all of them leave.
        if (!all_succeeded(slab, same, reason)) return 2;
    }
    say_host_cpus(slab.comm, rank, config, name);
    // The same on every process, as the configuration is.
    if (config.restart.empty() && !step_counter_fits(0, config.steps, config.nt, reason)) {
        if (rank == 0)
            std::fprintf(stderr, "kovrat-run: %s: %s\n", run_config_file, reason.c_str());
        return 2;
    }
    if (!config.has("seed") && config.restart.empty()) {
        // Only rank 0 reads the clock: seeds taken separately could differ, and the slabs would
        // then start from noise of different seeds.
        std::uint64_t seed = rank == 0 ? clock_seed() : 0;
        MPI_Bcast(&seed, 1, MPI_UINT64_T, 0, slab.comm);
        settle_seed(config, seed);
        if (rank == 0)
            std::fprintf(stderr,
                         "kovrat-run: no seed set: the start's noise uses seed %llu (the line "
                         "seed %llu in ini.txt repeats this start)\n",
                         (unsigned long long)seed, (unsigned long long)seed);
    }
    // config is moved from here, so everything below reads run.config through `c`. `it` is a
    // reference to the live step counter, which is how the loop below sees it advance.
    Run run(std::move(config), name);
    const Run_config& c = run.config;
    const int& it = run.counters.it;

    // Must come before Run_state, which is sized from z0 and layers, and before the group, which
    // uses the same slab.
    slab_range(slab.height, rank, ranks, slab.z0, slab.layers);
    Run_state state(c.nx0, c.ny0, slab.height, slab.z0, slab.layers);
    Halo halo(slab.comm, rank, ranks);
    if (!all_succeeded(slab, start_lattice(run, state, halo.callbacks()), reason)) return 2;
    // A process whose OpenCL could not start runs the CPU solver; the two
    // keep the potential they exchange in different forms, so a job that
    // mixes them would give the results of neither.
    const int backend = BACKEND();
    int any_backend = 0;
    // The highest value any process has; a process below it is the odd one out. If the values were
    // 0, 1 and 1, the maximum would be 1 and rank 0 would fail the comparison.
    MPI_Allreduce(&backend, &any_backend, 1, MPI_INT, MPI_MAX, slab.comm);
    // Set on every process before the verdict is known, since the lowest failing one sends its
    // text to rank 0. It is cleared again after a success.
    reason =
        "runs the CPU solver where other processes run OpenCL (its line above says why); "
        "every process of a job must run the same backend";
    if (!all_succeeded(slab, backend == any_backend, reason)) {
        if (rank == 0) std::fprintf(stderr, "%s: %s\n", name.c_str(), reason.c_str());
        return 2;
    }
    reason.clear();
    state.drop_velocity();

    Mpi_group group(slab);
    // The callbacks and pointers refer to run, state and group, which are declared earlier and so
    // outlive files.
    Run_files files(
        run, [&state] { return state.slab(); }, group, [&state] { return state.staging(); });
    const auto fits = [&run](const Checkpoint_header& header) {
        return restart_header_fits(run.config, run.program_name, header, run.config.steps);
    };
    if (!files.start(fits)) return 2;
    catch_stop_signals(true);

    const double nodes = double(c.nx0) * c.ny0 * slab.height;
    // Every process has a Progress, but only rank 0 feeds it. Elsewhere nothing is ever drawn, so
    // finish() does nothing there.
    Progress progress(stderr, rank == 0 && isatty(STDERR_FILENO), rank == 0 ? c.log_every : 0,
                      nodes, it, c.steps);
    // A copy, unlike `it`, so that the figures at the end cover only the steps made by this loop.
    const int first_step = it;
    double pass_seconds = 0;
    const Pass_run pass_run{&run, state.slab(), slab.height, &group, &files, stop_signal, &halo};
    int stop = 0;
    while (it < c.steps && !stop) {
        const Pass_outcome pass = run_pass(pass_run);
        pass_seconds += pass.seconds;
        if (pass.unstable) {
            // Ends the line redrawn in place, so that the report starts on a line of its own.
            progress.finish();
            if (rank == 0) report_instability(run, it, files.last_checkpoint());
            return 3;
        }
        if (rank == 0) progress.passed(it, pass.seconds);
        stop = pass.stop;
    }
    progress.finish();

    // The halo traffic and the share of the passes spent waiting for it.
    const int done_steps = it - first_step;
    // `most` and `mean` both start as this process's share. After the reductions `mean` holds a
    // sum, divided by the number of processes only when printed: shares of 0.10 and 0.30 give a
    // mean of 20 % and a maximum of 30 %. `bytes` becomes the highest figure of any process.
    double share = pass_seconds > 0 ? halo.seconds_waiting() / pass_seconds : 0, most = share,
           mean = share, bytes = done_steps > 0 ? double(halo.bytes_sent()) / done_steps : 0;
    // Collective, so these stay outside the rank 0 test that guards the printing.
    MPI_Allreduce(MPI_IN_PLACE, &most, 1, MPI_DOUBLE, MPI_MAX, slab.comm);
    MPI_Allreduce(MPI_IN_PLACE, &mean, 1, MPI_DOUBLE, MPI_SUM, slab.comm);
    MPI_Allreduce(MPI_IN_PLACE, &bytes, 1, MPI_DOUBLE, MPI_MAX, slab.comm);
    if (rank == 0 && done_steps > 0)
        std::fprintf(stderr,
                     "kovrat-run: %d processes, layers %d to %d on rank 0: %.1f MLUPS over the "
                     "passes; halo %.0f bytes sent per step per process; waiting for halos %.2f %% "
                     "of the pass time (mean of the processes; at most %.2f %%)\n",
                     ranks, slab.z0, slab.z0 + slab.layers - 1,
                     nodes * done_steps / pass_seconds * 1e-6, bytes, 100 * mean / ranks,
                     100 * most);

    if (stop) {
        const char* signal = stop_signal_name(stop);
        std::string written;
        // Called on every process, with only the message left to rank 0. A stop whose checkpoint
        // was written counts as success.
        if (!files.checkpoint_at_stop(written)) {
            if (rank == 0)
                std::fprintf(stderr,
                             "kovrat-run: stopped by %s at step %d; the checkpoint failed\n",
                             signal, it);
            return 1;
        }
        if (rank == 0)
            std::fprintf(stderr, "kovrat-run: stopped by %s at step %d; checkpoint %s\n", signal,
                         it, written.c_str());
        return 0;
    }
    if (rank == 0) std::fprintf(stderr, "kovrat-run: done at step %d\n", it);
    return 0;
}
