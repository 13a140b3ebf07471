#include "cpu_schedule.hpp"

namespace lbm {

double cpu_bytes_per_update(int population_bytes, int nzall, std::size_t lattice_nodes,
                            std::size_t host_nodes, int nt) {
    const double q = 19.0 * population_bytes;
    const double step = q * (1 + 1.0 / nzall) + q + 8 /* T */ + 16 /* Phi */;
    // Per call: the populations read once more for the densities, the host
    // density written (with its write-allocate read) and read by the
    // stability check.
    const double per_call = (q * lattice_nodes + 24.0 * host_nodes) / double(lattice_nodes);
    return step + per_call / nt;
}

}  // namespace lbm
