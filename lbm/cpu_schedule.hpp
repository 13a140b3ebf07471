// How the CPU solver splits one time step among its threads, and the memory
// traffic that split costs per node update (printed by the benchmark).
//
// A step is one pass over the lattice in boxes of rows (a row: all x of one
// y and z). Inside a box the sweep goes up in z and, for each plane, first
// computes Phi of the next plane's rows from the populations, then collides
// and streams this plane: the next plane's populations are read from memory
// once, for Phi, and are still in cache when they are collided one plane
// later. Phi of a box's outer rows (its first and last row in y, its first
// and last plane in z) is needed by neighbouring boxes before they collide,
// so those rows get their Phi in an earlier phase of the step, behind a
// barrier, and their populations are read twice.
#pragma once

#include <cstddef>
#include <vector>

namespace lbm {

struct Cpu_box {
    int ya, yb;  // rows ya <= y < yb
    int za, zb;  // planes za <= z < zb
};

struct Cpu_schedule {
    int groups = 0;                          // boxes lists run in parallel (<= threads)
    std::vector<std::vector<Cpu_box>> work;  // work[g]: the boxes of group g, in order
    double outer_fraction = 0;               // share of the rows whose populations are read twice
};

// The split of an nx0 × ny0 × nzall lattice among `threads` threads.
Cpu_schedule plan_cpu_schedule(int nx0, int ny0, int nzall, int threads);

// Bytes moved from and to memory per node update by one step with
// populations of `population_bytes` (8 or 4) each: populations read
// (1 + outer_fraction) times and written once, the temperature read, Phi
// written (with its write-allocate read). Plus, per SUBR call of nt steps,
// the density pass to the host arrays of `host_nodes` elements (border
// included), spread over the nt steps.
double cpu_bytes_per_update(const Cpu_schedule& s, int population_bytes, std::size_t lattice_nodes,
                            std::size_t host_nodes, int nt);

}  // namespace lbm
