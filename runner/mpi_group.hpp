// The processes of a kovrat-run job as the run layer's group
// (core/run_group.hpp): the collectives over MPI, each process holding its
// slab's layers, files written together through MPI-IO.
#pragma once

#include "core/run_group.hpp"
#include "runner/split_files.hpp"

class Mpi_group final : public Run_group {
  public:
    explicit Mpi_group(const Slab& slab) : slab_(slab) {}

    int rank() const override { return slab_.rank; }
    int ranks() const override { return slab_.ranks; }
    bool all_succeeded(bool ok, std::string& reason) override;
    int most(int value) override;
    void broadcast(void* data, std::size_t bytes) override;
    void gather_layers(const void* mine, std::size_t item_bytes, int items, void* all) override;
    void merge(Density_histogram& histogram, const std::vector<double>& layer_mass) override;
    void sum(std::int64_t* values, int count) override;
    bool layer_above(const double* bottom, double* above, std::size_t values) override;
    std::unique_ptr<Group_file> create(const std::string& name, std::int64_t bytes,
                                       std::string& reason) override;

  private:
    const Slab& slab_;
};
