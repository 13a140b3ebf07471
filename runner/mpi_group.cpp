#include "runner/mpi_group.hpp"

#include <mpi.h>

#include <limits>

#include "core/diagnostics.hpp"

bool Mpi_group::all_succeeded(bool ok, std::string& reason) {
    return ::all_succeeded(slab_, ok, reason);
}

int Mpi_group::most(int value) {
    MPI_Allreduce(MPI_IN_PLACE, &value, 1, MPI_INT, MPI_MAX, slab_.comm);
    return value;
}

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
    const int ranks = slab_.ranks;
    std::vector<int> counts(static_cast<std::size_t>(ranks)), firsts(counts.size());
    for (int r = 0; r < ranks; ++r) slab_range(slab_.height, r, ranks, firsts[r], counts[r]);
    std::vector<double> all(slab_.rank == 0 ? std::size_t(slab_.height) : 0);
    MPI_Gatherv(layer_mass.data(), int(layer_mass.size()), MPI_DOUBLE, all.data(), counts.data(),
                firsts.data(), MPI_DOUBLE, 0, comm);
    double sum = 0, carry = 0;
    for (double m : all) add_compensated(sum, carry, m);
    h.mass = h.nonfinite > 0 ? std::numeric_limits<double>::quiet_NaN() : sum + carry;
}

void Mpi_group::sum(std::int64_t* values, int count) {
    MPI_Allreduce(MPI_IN_PLACE, values, count, MPI_INT64_T, MPI_SUM, slab_.comm);
}

bool Mpi_group::layer_above(const double* bottom, double* above, std::size_t values) {
    const int below_rank = (slab_.rank + slab_.ranks - 1) % slab_.ranks;
    const int above_rank = (slab_.rank + 1) % slab_.ranks;
    MPI_Sendrecv(bottom, int(values), MPI_DOUBLE, below_rank, 3, above, int(values), MPI_DOUBLE,
                 above_rank, 3, slab_.comm, MPI_STATUS_IGNORE);
    return true;
}
