// The arithmetic of a pass of nt steps (one compute-library call) shared by
// both programs: its cost figures and when a periodic file is due.
#pragma once

#include <cstdint>

#include "core/host_slab.hpp"
#include "core/run.hpp"

// Cycles per lattice node and time step of one library call, truncated:
// ((cycles / N) / nt) in unsigned 64-bit integer arithmetic, with
// N = nx0 * devcount * ny0 * nz0 as a 32-bit signed product and N and nt
// widened with their sign. When N or nt is 0 the figure is 0.
double tics_per_node_step(std::uint64_t cycles, int nx0, int ny0, int nz0, int devcount, int nt);

// Microseconds that 512 * 1566 node updates take at `tics1` cycles each on
// a CPU_MHz clock: tics1 * 512.0 * 1566.0 / CPU_MHz (infinite or not a
// number when CPU_MHz is 0).
double tics_standard(double tics1, int CPU_MHz);

// True when a pass that took the step counter from `before` to `after`
// reached or passed a multiple of `every` (> 0); false when `every` <= 0.
bool volume_due(int before, int after, int every);

// The processor's time-stamp counter (RDTSC) on x86; elsewhere a monotonic
// clock turned into cycles of a CPU_MHz clock.
std::uint64_t read_cycle_counter(int CPU_MHz);

// The compute library's call of a pass, SUBR on the fields of `host` with
// the run's 1/tau, timed: the run's l1 and l2 get the cycle counter around
// it (only the call is measured), and the result is its wall-clock time in
// seconds.
double timed_library_call(const Host_slab& host, Run& run);
