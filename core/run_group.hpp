// The processes that run one lattice together, as the run layer needs them
// between two passes: agreeing on success, combining the figures each
// process counted on its own layers, and writing one file together. One
// process is a group of one (Solo_group); kovrat-run under MPI supplies a
// group over its processes. The lattice's layers are split over the group
// in rank order, contiguous, each process holding its own.
//
// Every call of Run_group is collective: each process of the group makes
// the same calls in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Density_histogram;

// A file the processes of a group write together: created beside its name
// (fileio's durable replace: "<name>.part"), each process writing its own
// bytes, put in place by commit() once all of them are written and synced.
// Dropped without a successful commit, it leaves the name as it was and no
// temporary file.
class Group_file {
  public:
    virtual ~Group_file() = default;
    // This process's `bytes` at `offset`, any number of calls, none
    // overlapping another process's. After the first failure nothing more
    // is written and commit() fails with its reason.
    virtual void write_at(std::int64_t offset, const void* data, std::int64_t bytes) = 0;
    // Collective. Every process's writes done (or `failure`, this process's
    // own reason to give up, not empty), synced, and the file renamed onto
    // its name and the folder synced. True on every process when the file
    // stands complete under its name; otherwise false everywhere, with the
    // reason on rank 0 (that of the lowest failing process). `replaced` on
    // rank 0: the file stands under its name even though the result is
    // false (only the folder's sync failed; the reason says so).
    virtual bool commit(std::string& reason, bool& replaced, const std::string& failure = "") = 0;
};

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
    virtual double most(double value) = 0;

    // Rank 0's `bytes` at `data` on every process.
    virtual void broadcast(void* data, std::size_t bytes) = 0;

    // Every process's `items` items of `item_bytes` each (one per layer it
    // holds), on rank 0 in layer order into `all` (room for the whole
    // lattice's layers); `all` is not written on the other processes.
    virtual void gather_layers(const void* mine, std::size_t item_bytes, int items, void* all) = 0;

    // Every process's `count` doubles, on rank 0 in rank order into `all`
    // (room for count × ranks()); `all` is not written on the other
    // processes.
    virtual void gather(const double* mine, int count, double* all) = 0;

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

    // Starts the file `name` of `bytes` bytes; every byte of it must be
    // written by some process. Null on every process when it cannot be, with
    // the reason on rank 0.
    virtual std::unique_ptr<Group_file> create(const std::string& name, std::int64_t bytes,
                                               std::string& reason) = 0;
};

// A lattice held whole by one process.
class Solo_group final : public Run_group {
  public:
    int rank() const override { return 0; }
    int ranks() const override { return 1; }
    bool all_succeeded(bool ok, std::string&) override { return ok; }
    int most(int value) override { return value; }
    double most(double value) override { return value; }
    void broadcast(void*, std::size_t) override {}
    void gather_layers(const void* mine, std::size_t item_bytes, int items, void* all) override;
    void gather(const double* mine, int count, double* all) override;
    // One process's histogram is the whole lattice's, its mass already summed so.
    void merge(Density_histogram&, const std::vector<double>&) override {}
    void sum(std::int64_t*, int) override {}
    bool layer_above(const double*, double*, std::size_t) override { return false; }
    std::unique_ptr<Group_file> create(const std::string& name, std::int64_t bytes,
                                       std::string& reason) override;
};
