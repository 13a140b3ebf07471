// The cpus of the processes of a kovrat-run job that share a host, seen
// together: whether their threads, each within its own process's cpus,
// still crowd each other, or leave most of the host idle because mpirun
// bound every process to one core.
#pragma once

#include <mpi.h>

#include <string>

#include "config/key_table.hpp"

// Collective over `world`. On each host, its lowest rank (named by `name`)
// says on standard error, once, at the start:
// - when the host's processes run more threads in all than the cpus they
//   may run on together (processes that share cpus: mpirun --bind-to none
//   or a binding to a socket, with every process's threads filling them),
//   unless each process's own threads already exceed its cpus (which that
//   process says itself, threads_beyond_cpus);
// - when threads is the default everywhere on the host and mpirun bound
//   each process to a cpu of its own (Open MPI's binding for two processes)
//   on a host that has more cpus than processes: each runs one thread.
// Nothing is said with backend opencl. The run goes on either way.
void say_host_cpus(MPI_Comm world, int rank, const Run_config& config, const std::string& name);
