// The processes of a kovrat-run job as the run layer's group
// (core/run_group.hpp): the collectives over MPI, each process holding its
// slab's layers, files written together through MPI-IO.
#pragma once

#include <mpi.h>

#include <string>

#include "core/run_group.hpp"

// One process's part of the lattice.
struct Slab {
    MPI_Comm comm;
    int rank, ranks;
    int z0, layers;  // its layers of the whole lattice, z 0-based over every slab
    int height;      // layers of the whole lattice
};

// The layers of `height` that process `rank` of `ranks` holds: as equal as
// possible, contiguous, in rank order from layer 0.
void slab_range(int height, int rank, int ranks, int& z0, int& layers);

// True on every process when `ok` is true on every process. Otherwise false
// on every process, with the reason of the lowest failing rank in `reason`
// on rank 0 (prefixed with that rank unless it is 0).
bool all_succeeded(const Slab& slab, bool ok, std::string& reason);

class Mpi_group final : public Run_group {
  public:
    explicit Mpi_group(const Slab& slab) : slab_(slab) {}

    int rank() const override { return slab_.rank; }
    int ranks() const override { return slab_.ranks; }
    bool all_succeeded(bool ok, std::string& reason) override;
    int most(int value) override;
    double most(double value) override;
    void broadcast(void* data, std::size_t bytes) override;
    void gather_layers(const void* mine, std::size_t item_bytes, int items, void* all) override;
    void gather(const double* mine, int count, double* all) override;
    void merge(Density_histogram& histogram, const std::vector<double>& layer_mass) override;
    void sum(std::int64_t* values, int count) override;
    bool layer_above(const double* bottom, double* above, std::size_t values) override;
    std::unique_ptr<Group_file> create(const std::string& name, std::int64_t bytes,
                                       std::string& reason) override;

  private:
    const Slab& slab_;
};
