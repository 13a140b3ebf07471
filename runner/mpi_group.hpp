// The processes of a kovrat-run job as the run layer's group (core/run_group.hpp):
// the collectives over MPI, each process holding its slab's layers.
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
    void merge(Density_histogram& histogram, const std::vector<double>& layer_mass) override;
    void sum(std::int64_t* values, int count) override;
    bool layer_above(const double* bottom, double* above, std::size_t values) override;

  private:
    const Slab& slab_;
};
