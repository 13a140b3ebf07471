// The processes that run one lattice together, as the run layer needs them
// between two passes: agreeing on success, and combining the figures each
// process counted on its own layers. One process is a group of one
// (Solo_group); kovrat-run under MPI supplies a group over its processes.
// The layers of the lattice are split in rank order, contiguous: rank r
// holds layers first_layer(r) .. first_layer(r + 1) - 1.
//
// Every call is collective: each process of the group makes the same calls
// in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Density_histogram;

class Run_group {
  public:
    virtual ~Run_group() = default;

    virtual int rank() const = 0;
    virtual int ranks() const = 0;

    // True on every process when `ok` is true on every process. Otherwise
    // false on every process, with the reason of the lowest failing rank in
    // `reason` on rank 0 (prefixed with "rank N: " unless N is 0).
    virtual bool all_succeeded(bool ok, std::string& reason) = 0;

    // The largest of the processes' values, on every process.
    virtual int most(int value) = 0;

    // Merges the histograms of every process's layers into `histogram` on
    // every process (bins, counters, extremes), and sums the layers' masses
    // of the whole lattice, compensated, in layer order, into its mass on
    // rank 0 (the others' mass is unspecified): the figures of the whole
    // lattice in one process, bit for bit. `layer_mass` holds this process's
    // layers' masses, its first layer first.
    virtual void merge(Density_histogram& histogram, const std::vector<double>& layer_mass) = 0;

    // Sums `count` values over the processes, into every process's array.
    virtual void sum(std::int64_t* values, int count) = 0;

    // Sends this process's bottom layer to the process below and receives
    // the bottom layer of the process above into `above` (`values` doubles
    // each): what the +z links of the top layer reach. A group of one has
    // no one to ask: it returns false and the caller wraps to its own
    // bottom layer.
    virtual bool layer_above(const double* bottom, double* above, std::size_t values) = 0;
};

// A lattice held whole by one process.
class Solo_group final : public Run_group {
  public:
    int rank() const override { return 0; }
    int ranks() const override { return 1; }
    bool all_succeeded(bool ok, std::string&) override { return ok; }
    int most(int value) override { return value; }
    // One process's histogram is the whole lattice's, its mass already summed so.
    void merge(Density_histogram&, const std::vector<double>&) override {}
    void sum(std::int64_t*, int) override {}
    bool layer_above(const double*, double*, std::size_t) override { return false; }
};
