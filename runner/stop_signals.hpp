// The signals that stop a batch run with a checkpoint: SIGTERM and SIGINT
// (what a scheduler sends at its time limit, Ctrl-C) and, on MPI, SIGUSR2,
// which Open MPI's mpirun passes on to every process (it ends the job
// itself on SIGTERM and keeps SIGUSR1 to itself), and SIGUSR1 sent to the
// processes directly. The run stops after the pass in progress; further
// signals only set the flag again, so nothing interrupts the checkpoint
// that follows.
#pragma once

#include <csignal>
#include <cstdint>

// Installs the handlers; with `user` SIGUSR1 and SIGUSR2 stop the run too.
void catch_stop_signals(bool user);

// The last stop signal received, 0 while none.
int stop_signal();

// The signal's name for the closing line ("SIGTERM").
const char* stop_signal_name(int signal);

// A seed for a start without the key seed, said so that the start can be
// repeated: 0 .. 2^31 - 1, short enough to type back.
std::uint64_t clock_seed();
