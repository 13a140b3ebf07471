// The files of a run whose lattice is split along z over MPI processes,
// each process writing and reading its own layers of one shared file
// (MPI-IO, collective calls): volume snapshots and checkpoints byte for byte
// those of one process, and the figures of the diagnostics log, reduced to
// rank 0 from every process's part exactly as one process counts them.
//
// Every function here is collective over the slab's communicator: every
// process calls it with the same arguments but its own slab.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/checkpoint.hpp"
#include "core/diagnostics.hpp"
#include "core/snapshots.hpp"

// One process's part of the lattice.
struct Slab {
    MPI_Comm comm;
    int rank, ranks;
    int z0, layers;  // its layers of the whole lattice, z 0-based over every slab
    int height;      // layers of the whole lattice
    // Host densities of nx * ny * (layers + 2) elements: layer z0 + k - 1 at
    // k = 1 .. layers; the z border k = layers + 1 is used for the layer above.
    double* ro;
};

// The layers of `height` that process `rank` of `ranks` holds: as equal as
// possible, contiguous, in rank order from layer 0.
void slab_range(int height, int rank, int ranks, int& z0, int& layers);

// True on every process when `ok` is true on every process. Otherwise false
// on every process, with the reason of the lowest failing rank in `reason`
// on rank 0 (prefixed with that rank unless it is 0).
bool all_succeeded(const Slab& slab, bool ok, std::string& reason);

// The checkpoint `name` of `header`, each process's layers from POPGET: the
// file write_checkpoint writes, by its rules, through "<name>.part" created
// by rank 0, synced by all, renamed and its folder synced by rank 0. False
// on every process when it failed, with the reason on rank 0; no .part file
// is left.
bool write_split_checkpoint(const Slab& slab, const std::string& name,
                            const Checkpoint_header& header, std::string& reason);

// The checkpoint `name` read back: every process checks the header, the
// file's size and the checksum table, rank 0 asks accept(header) whether
// it fits the run (accept says why not itself), then every process reads
// its own layers, checks each against the table, hands it to the library
// (POPSET) and fills its host densities from it. False on every process
// when any failed, with the reason on rank 0 (empty when accept refused);
// `header` is valid on every process when true.
bool read_split_checkpoint(const Slab& slab, const std::string& name,
                           const std::function<bool(const Checkpoint_header&)>& accept,
                           Checkpoint_header& header, std::string& reason);
