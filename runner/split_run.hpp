// kovrat-run across MPI processes: one lattice split along z into as many
// contiguous slabs as there are processes, each process running its slab
// on its own cores and exchanging halos with its two neighbours every step
// (runner/halo.hpp), the run layer's files and figures written together
// through the MPI group (runner/mpi_group.hpp).
// The densities at every step, the volumes, the checkpoints and the log
// rows are those of the same run in one process.
#pragma once

#include <string>

#include "config/key_table.hpp"

// What the command line set, applied over "./ini.txt" on every process.
struct Run_options {
    bool steps_set = false;
    int steps = 0;
    bool restart_set = false;
    std::string restart;
};

// The options over the configuration read: --steps for steps, --restart
// for restart. False, after the line "kovrat-run: --restart must name a
// checkpoint file" when `say`, for a --restart without a name.
bool apply_options(const Run_options& options, Run_config& config, bool say);

// True when the process was started by an MPI launcher (mpirun, mpiexec,
// srun with PMI): its environment names the job's processes.
bool started_by_mpi();

// The run on MPI_COMM_WORLD of `ranks` > 1 processes, after MPI_Init; the
// exit status (as the single-process runner's: 0, 2 or 3). Every process
// returns the same status; a fault only one process sees ends the others
// through MPI (a message from the process that saw it first).
int run_split(const Run_options& options, int rank, int ranks);
