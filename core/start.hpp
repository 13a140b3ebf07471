// The start of a run, shared by both programs after configure(): the host
// fields, the compute library's lattice and its initial state.
#pragma once

// Allocates the host fields (they live to the end of the process), asks the
// compute library for its slabs (NDEVICES) and builds its lattice (INIT)
// from the initial state of the set-up keys. False when the library refused
// the configuration: its reason and a line of ours are on standard error.
bool start_lattice();
