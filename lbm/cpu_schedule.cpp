#include "lbm/cpu_schedule.hpp"

namespace lbm {

double cpu_bytes_per_update(int population_bytes, int nx0, int ny0, int nzall, int threads,
                            std::size_t lattice_nodes, std::size_t host_nodes, int nt) {
    const double q = 19.0 * population_bytes;
    const int tiles = band_tiles(nx0, ny0, threads, population_bytes);
    const int bands = band_count(ny0, threads) * tiles;
    int shared_rows = 0;  // rows whose Phi goes through memory
    for (int b = 0; b < bands; ++b) {
        const int rows = band_start(ny0, bands, b + 1) - band_start(ny0, bands, b);
        shared_rows += rows < 2 ? rows : 2;
    }
    // Phi is kept in the populations' type.
    const double phi = 2.0 * population_bytes * shared_rows / ny0;
    // Tiles compute Phi of their edge rows in a pass of its own.
    const double edge_reads = tiles > 1 ? q * shared_rows / ny0 : 0.0;
    const double step = q * (1 + 1.0 / nzall) + q + 8 /* T */ + phi + edge_reads;
    // Per call: the populations read once more for the densities, the host
    // density written (with its write-allocate read) and read by the
    // stability check.
    const double per_call = (q * lattice_nodes + 24.0 * host_nodes) / double(lattice_nodes);
    return step + per_call / nt;
}

}  // namespace lbm
