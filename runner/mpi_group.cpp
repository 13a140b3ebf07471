/*
 * Carries the run layer's group operations over MPI: reductions, gathers to rank 0, the exchange
 * of border layers and files written by every process. Mpi_group works on the communicator and
 * layer range of its Slab, and its create() returns an Mpi_file, which takes write_at() calls and
 * is then ended by commit(). Failures are settled by all_succeeded(), which gives every process
 * the same verdict, so that all leave or go on together. Nearly everything here is collective: a
 * process that skips a call, or makes it in another order, leaves the others waiting.
 * Mpi_file::write_at() is the exception.
 */
#include "runner/mpi_group.hpp"

#include <mpi.h>

#include <algorithm>
#include <limits>

#include "core/compensated_sum.hpp"
#include "core/density_histogram.hpp"
#include "fileio/durable_replace.hpp"

namespace {

// MPI counts are ints: data moves in calls of at most this many bytes.
constexpr std::int64_t call_bytes = std::int64_t(1) << 30;

std::string mpi_error(int code) {
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    MPI_Error_string(code, text, &length);
    return std::string(text, std::size_t(length));
}

// The first layer of each rank and how many it holds, for the gathers.
void layer_counts(const Slab& s, std::vector<int>& firsts, std::vector<int>& counts) {
    // Worked out from the slab formula without any communication, so it relies on every process
    // having the same height and number of ranks.
    firsts.resize(std::size_t(s.ranks));
    counts.resize(std::size_t(s.ranks));
    for (int r = 0; r < s.ranks; ++r) slab_range(s.height, r, s.ranks, firsts[r], counts[r]);
}

// The temporary file of a durable replacement that rank 0 holds, opened by
// every process through MPI-IO.
class Mpi_file final : public Group_file {
  public:
    Mpi_file(Mpi_group& group, MPI_Comm comm, std::unique_ptr<fileio::Durable_replace> target,
             MPI_File file, std::string temp)
        : group_(group),
          comm_(comm),
          target_(std::move(target)),
          file_(file),
          temp_(std::move(temp)) {}
    // After a commit() that failed before its sync the file is still open and is closed here.
    // MPI_File_close is collective, so every process must destroy its Mpi_file at the same point.
    // The body runs before the members go, so the file is closed before target_ is destroyed.
    ~Mpi_file() override {
        if (open_) MPI_File_close(&file_);
    }

    // Not collective: each process may write any number of pieces at its own offsets. An error is
    // only kept in failure_, which ends this loop and turns later writes into no-ops until
    // commit() reports it. With 2.5 GiB the loop makes three calls, of 1, 1 and 0.5 GiB; with 0
    // bytes it makes none.
    void write_at(std::int64_t offset, const void* data, std::int64_t bytes) override {
        const auto* at = static_cast<const unsigned char*>(data);
        for (std::int64_t done = 0; done < bytes && failure_.empty(); done += call_bytes) {
            const int n = int(std::min(call_bytes, bytes - done));
            const int e = MPI_File_write_at(file_, MPI_Offset(offset + done), at + done, n,
                                            MPI_BYTE, MPI_STATUS_IGNORE);
            if (e != MPI_SUCCESS) failure_ = "cannot write " + temp_ + ": " + mpi_error(e);
        }
    }

    // Goes through agree, sync, close, agree, then rank 0's replacement, and stops for every
    // process at the first step that failed on one of them. A failure passed in by the caller
    // takes precedence over a write error kept here. The full reason is on rank 0; the return
    // value and `replaced` are the same everywhere.
    bool commit(std::string& reason, bool& replaced, const std::string& failure) override {
        replaced = false;
        // Every process agrees first: the sync is collective.
        std::string why = failure.empty() ? failure_ : failure;
        if (!group_.all_succeeded(why.empty(), why)) {
            reason = why;
            return false;
        }
        const int synced = MPI_File_sync(file_);
        why = synced == MPI_SUCCESS ? "" : "cannot sync " + temp_ + ": " + mpi_error(synced);
        // Cleared before the close and whatever its result, so that the destructor cannot close
        // the handle a second time.
        open_ = false;
        const int closed = MPI_File_close(&file_);
        if (synced == MPI_SUCCESS && closed != MPI_SUCCESS)
            why = "cannot close " + temp_ + ": " + mpi_error(closed);
        // Rank 0 must not put the file in place until every process has synced and closed its
        // part, which this agreement also waits for.
        if (!group_.all_succeeded(synced == MPI_SUCCESS && closed == MPI_SUCCESS, why)) {
            reason = why;
            return false;
        }
        int outcome[2] = {1, 0};  // committed, replaced
        // Only rank 0 has a target_, so the others skip this and learn the outcome from the
        // broadcast. outcome[1] is filled in only for a failed commit; after a successful one
        // `replaced` stays false.
        if (target_ && !target_->commit(fileio::Durable_replace::Data::synced_by_caller)) {
            outcome[0] = 0;
            outcome[1] = target_->replaced();
            why = target_->reason();
        }
        MPI_Bcast(outcome, 2, MPI_INT, 0, comm_);
        reason = why;
        replaced = outcome[1] != 0;
        return outcome[0] != 0;
    }

  private:
    Mpi_group& group_;
    MPI_Comm comm_;
    std::unique_ptr<fileio::Durable_replace> target_;  // rank 0's
    MPI_File file_;
    bool open_ = true;
    std::string temp_;
    std::string failure_;
};

}  // namespace

void slab_range(int height, int rank, int ranks, int& z0, int& layers) {
    // Rounding down the shared boundaries leaves no gap or overlap: 10 layers over 4 ranks start
    // at 0, 2, 5 and 7, which gives 2, 3, 2 and 3 layers. With fewer layers than ranks some ranks
    // get none. The product is taken in 64 bits because height * r may not fit an int.
    const auto first = [&](int r) { return int((long long)height * r / ranks); };
    z0 = first(rank);
    layers = first(rank + 1) - z0;
}

bool all_succeeded(const Slab& s, bool ok, std::string& reason) {
    // The lowest failing rank, or `ranks` when none failed.
    const int mine = ok ? s.ranks : s.rank;
    int first = s.ranks;
    // A process that succeeded offers `ranks`, which is above every real rank, so the minimum is
    // the lowest failing rank. If ranks 2 and 5 of 8 fail, it is 2.
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, s.comm);
    if (first == s.ranks) return true;
    if (first != 0) {
        // The length travels first so that rank 0 can size its buffer. Rank 0's own text is
        // replaced; every other process keeps what it had in `reason`.
        int length = int(reason.size());
        if (s.rank == first) {
            MPI_Send(&length, 1, MPI_INT, 0, 0, s.comm);
            MPI_Send(reason.data(), length, MPI_CHAR, 0, 0, s.comm);
        } else if (s.rank == 0) {
            MPI_Recv(&length, 1, MPI_INT, first, 0, s.comm, MPI_STATUS_IGNORE);
            std::string text(std::size_t(length), '\0');
            MPI_Recv(text.data(), length, MPI_CHAR, first, 0, s.comm, MPI_STATUS_IGNORE);
            reason = "rank " + std::to_string(first) + ": " + text;
        }
    }
    return false;
}

bool Mpi_group::all_succeeded(bool ok, std::string& reason) {
    return ::all_succeeded(slab_, ok, reason);
}

int Mpi_group::most(int value) {
    MPI_Allreduce(MPI_IN_PLACE, &value, 1, MPI_INT, MPI_MAX, slab_.comm);
    return value;
}

double Mpi_group::most(double value) {
    MPI_Allreduce(MPI_IN_PLACE, &value, 1, MPI_DOUBLE, MPI_MAX, slab_.comm);
    return value;
}

void Mpi_group::broadcast(void* data, std::size_t bytes) {
    MPI_Bcast(data, int(bytes), MPI_BYTE, 0, slab_.comm);
}

// `items` is this process's number of layers and must equal what slab_range gives for its rank,
// since rank 0 places the parts by that formula. `all` is used on rank 0 only.
void Mpi_group::gather_layers(const void* mine, std::size_t item_bytes, int items, void* all) {
    std::vector<int> firsts, counts;
    layer_counts(slab_, firsts, counts);
    // One layer becomes one MPI element, so counts and displacements are in layers and not in
    // bytes, which could exceed an int.
    MPI_Datatype item;
    MPI_Type_contiguous(int(item_bytes), MPI_BYTE, &item);
    MPI_Type_commit(&item);
    MPI_Gatherv(mine, items, item, all, counts.data(), firsts.data(), item, 0, slab_.comm);
    MPI_Type_free(&item);
}

void Mpi_group::gather(const double* mine, int count, double* all) {
    MPI_Gather(mine, count, MPI_DOUBLE, all, count, MPI_DOUBLE, 0, slab_.comm);
}

// Counts are summed and extremes reduced in place, so every process ends with the same totals for
// them. The mass is the exception: it is complete on rank 0 only, as the other processes sum an
// empty list.
void Mpi_group::merge(Density_histogram& h, const std::vector<double>& layer_mass) {
    const MPI_Comm comm = slab_.comm;
    MPI_Allreduce(MPI_IN_PLACE, h.count.data(), Density_histogram::bins, MPI_INT64_T, MPI_SUM,
                  comm);
    MPI_Allreduce(MPI_IN_PLACE, h.excess.data(), Density_histogram::bins, MPI_UINT64_T, MPI_SUM,
                  comm);
    std::int64_t counters[4] = {h.nodes, h.below, h.above, h.nonfinite};
    MPI_Allreduce(MPI_IN_PLACE, counters, 4, MPI_INT64_T, MPI_SUM, comm);
    h.nodes = counters[0];
    h.below = counters[1];
    h.above = counters[2];
    h.nonfinite = counters[3];
    MPI_Allreduce(MPI_IN_PLACE, &h.rho_min, 1, MPI_DOUBLE, MPI_MIN, comm);
    MPI_Allreduce(MPI_IN_PLACE, &h.rho_max, 1, MPI_DOUBLE, MPI_MAX, comm);

    // The layers' masses in layer order on rank 0, summed as one process
    // sums its own.
    std::vector<double> all(slab_.rank == 0 ? std::size_t(slab_.height) : 0);
    gather_layers(layer_mass.data(), sizeof(double), int(layer_mass.size()), all.data());
    double sum = 0, carry = 0;
    // Adding doubles depends on the order, so the masses are gathered and added layer by layer
    // instead of with MPI_SUM, whose result could change with the number of processes.
    for (double m : all) add_compensated(sum, carry, m);
    h.mass = h.nonfinite > 0 ? std::numeric_limits<double>::quiet_NaN() : sum + carry;
}

void Mpi_group::sum(std::int64_t* values, int count) {
    MPI_Allreduce(MPI_IN_PLACE, values, count, MPI_INT64_T, MPI_SUM, slab_.comm);
}

// The ranks form a ring, so the lattice is periodic in z: the last rank receives the bottom layer
// of rank 0. A single process exchanges with itself. Sending and receiving in one call avoids a
// deadlock around the ring.
bool Mpi_group::layer_above(const double* bottom, double* above, std::size_t values) {
    const int below_rank = (slab_.rank + slab_.ranks - 1) % slab_.ranks;
    const int above_rank = (slab_.rank + 1) % slab_.ranks;
    MPI_Sendrecv(bottom, int(values), MPI_DOUBLE, below_rank, 3, above, int(values), MPI_DOUBLE,
                 above_rank, 3, slab_.comm, MPI_STATUS_IGNORE);
    return true;
}

std::unique_ptr<Group_file> Mpi_group::create(const std::string& name, std::int64_t bytes,
                                              std::string& reason) {
    std::unique_ptr<fileio::Durable_replace> target;
    std::string why;
    if (slab_.rank == 0) {
        target = std::make_unique<fileio::Durable_replace>(name);
        why = target->reason();
    }
    // Besides sharing the verdict, this holds the other processes back until rank 0 has set up the
    // temporary file they open next. The rank test comes first because target is null elsewhere.
    if (!all_succeeded(slab_.rank != 0 || target->ready(), why)) {
        reason = why;
        return nullptr;
    }
    const std::string temp = fileio::temp_name(name);
    MPI_File file;
    // MPI reports file errors by return code by default, so a failed open reaches the agreement
    // below.
    const int e = MPI_File_open(slab_.comm, temp.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &file);
    if (!all_succeeded(e == MPI_SUCCESS,
                       why = e == MPI_SUCCESS ? "" : "cannot open " + temp + ": " + mpi_error(e))) {
        if (e == MPI_SUCCESS) MPI_File_close(&file);
        reason = why;
        return nullptr;
    }
    const int sized = MPI_File_set_size(file, MPI_Offset(bytes));
    if (!all_succeeded(
            sized == MPI_SUCCESS,
            why = sized == MPI_SUCCESS ? "" : "cannot size " + temp + ": " + mpi_error(sized))) {
        MPI_File_close(&file);
        reason = why;
        return nullptr;
    }
    return std::make_unique<Mpi_file>(*this, slab_.comm, std::move(target), file, temp);
}
