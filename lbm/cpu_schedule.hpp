// How the CPU solver splits one time step among its threads, and the memory
// traffic that costs per node update (printed by the benchmark).
//
// Each thread owns a band of rows (a row: all x of one y and z), a range
// of y over all of z. A step is one sweep per band up through z (periodic):
// for each plane it first computes Phi of the next plane's rows from the
// populations, then collides and streams this plane, so each population
// comes from memory once, for Phi, and is still in cache when it is
// collided one plane later. Colliding a plane needs Phi of the neighbouring
// bands' edge rows in the planes below, at and above it: the bands sweep
// as a wavefront, each publishing how far its Phi has got and waiting for
// its two neighbours before it collides a plane. The top plane's Phi comes
// first (the bottom plane needs it), so its populations are read twice.
// Only the bands' first and last rows' Phi goes through the shared array.
#pragma once

#include <cstddef>

namespace lbm {

// First row y of band `b` of `bands` over ny0 rows.
inline int band_start(int ny0, int bands, int b) {
    return int((long long)ny0 * b / bands);
}

// Bands for a team of `threads` threads: one per thread, at most one per row.
inline int band_count(int ny0, int threads) {
    return threads < ny0 ? threads : ny0;
}

// A band whose plane holds more populations than this sweeps as tiles of
// rows, one after the other, each through every plane: the populations
// whose Phi a sweep computes must still be in the core's caches when it
// collides them one plane later, and a plane of a tall band (128 rows of
// 128 or 256 nodes, with 1 to 4 threads) is not. Then the band's edge rows
// and every tile's have their Phi computed first, for all planes, into the
// shared array (their populations read twice), and no band waits for
// another during the sweep.
inline constexpr long long default_tile_bytes = 1280 * 1024;
inline constexpr int tile_min_rows = 8;

// Tiles per band of a team of `threads` threads over rows of nx0 nodes
// (1: the band sweeps whole, as a wavefront with its neighbours), for
// tiles of at most `tile_bytes` of populations per plane.
inline int band_tiles(int nx0, int ny0, int threads, int population_bytes,
                      long long tile_bytes = default_tile_bytes) {
    const int rows = ny0 / band_count(ny0, threads);  // the shortest band
    const long long row_bytes = 19LL * population_bytes * nx0;
    const long long tile_rows =
        tile_bytes / row_bytes > tile_min_rows ? tile_bytes / row_bytes : tile_min_rows;
    if (rows <= tile_rows) return 1;
    const long long tiles = (rows + tile_rows - 1) / tile_rows;
    return int(tiles < rows / tile_min_rows ? tiles : rows / tile_min_rows);
}

// Bytes moved from and to memory per node update, for populations of
// `population_bytes` (8 or 4) each, on a lattice of nx0 x ny0 x nzall
// nodes swept by `threads` threads: the populations read once (the top
// plane twice, and the edge rows of tiles twice) and written once, the
// temperature read, and Phi (kept in the populations' type) of the bands'
// (or tiles') first and last rows written with its write-allocate read
// (Phi of the inner rows stays in a cached ring of planes). Plus, per SUBR
// call of nt steps, the density pass to the host arrays of `host_nodes`
// elements (border included), spread over the nt steps.
double cpu_bytes_per_update(int population_bytes, int nx0, int ny0, int nzall, int threads,
                            std::size_t lattice_nodes, std::size_t host_nodes, int nt);

}  // namespace lbm
