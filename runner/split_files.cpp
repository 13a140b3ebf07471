#include "runner/split_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/globals.hpp"
#include "core/gpu_library.hpp"
#include "core/snapshots.hpp"
#include "fileio/durable_replace.hpp"
#include "lbm/d3q19.h"

namespace {

constexpr int populations = d3q19::Q;
// Collective reads and writes go in calls of at most this many bytes: an
// MPI count is an int, and a layer of a 4096^2 lattice is 2.5 GB.
constexpr long long call_bytes = 1LL << 30;

std::size_t plane_elements() {
    return std::size_t(nx) * std::size_t(ny);
}

std::string mpi_error(int code) {
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    MPI_Error_string(code, text, &length);
    return std::string(text, std::size_t(length));
}

// The most layers any process holds: every process makes as many
// collective calls, those with fewer layers calls of no bytes.
int most_layers(const Slab& s) {
    int most = 0;
    MPI_Allreduce(&s.layers, &most, 1, MPI_INT, MPI_MAX, s.comm);
    return most;
}

// Moves this process's layers between `buffer` and the file, layer k (of
// the whole lattice) at offset(k), `layer_bytes` each: before each layer's
// write fill(k) fills the buffer, after each read take(k) takes it. Keeps
// calling until every process is done even after an error, which it
// returns (MPI_SUCCESS when none).
template <class Offset, class Layer>
int move_layers(const Slab& s, MPI_File file, bool writing, long long layer_bytes,
                unsigned char* buffer, Offset offset, Layer layer) {
    const int most = most_layers(s);
    const long long calls_per_layer = (layer_bytes + call_bytes - 1) / call_bytes;
    int error = MPI_SUCCESS;
    for (int j = 0; j < most; ++j) {
        const bool mine = j < s.layers;
        const int k = s.z0 + j;
        if (mine && writing) layer(k);
        for (long long c = 0; c < calls_per_layer; ++c) {
            const long long at = c * call_bytes;
            const int bytes = mine ? int(std::min(call_bytes, layer_bytes - at)) : 0;
            const MPI_Offset where = mine ? MPI_Offset(offset(k) + at) : 0;
            int e;
            if (writing)
                e = MPI_File_write_at_all(file, where, buffer + at, bytes, MPI_BYTE,
                                          MPI_STATUS_IGNORE);
            else
                e = MPI_File_read_at_all(file, where, buffer + at, bytes, MPI_BYTE,
                                         MPI_STATUS_IGNORE);
            if (e != MPI_SUCCESS && error == MPI_SUCCESS) error = e;
        }
        if (mine && !writing && error == MPI_SUCCESS) layer(k);
    }
    return error;
}

// Starts the replacement of `name` that every process writes through
// MPI-IO: rank 0 checks what stands at the name and creates the empty
// temporary file (fileio::Durable_replace, held in `target`), then every
// process opens that file for writing, sized to `bytes`. False on every
// process, with the reason on rank 0, when any of it failed; the temporary
// file is gone then.
bool begin_replace(const Slab& s, const std::string& name, long long bytes,
                   std::unique_ptr<fileio::Durable_replace>& target, MPI_File& file,
                   std::string& reason) {
    std::string why;
    if (s.rank == 0) {
        target = std::make_unique<fileio::Durable_replace>(name);
        why = target->reason();
    }
    if (!all_succeeded(s, s.rank != 0 || target->ready(), why)) {
        reason = why;
        return false;
    }
    const std::string temp = fileio::temp_name(name);
    const int e = MPI_File_open(s.comm, temp.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &file);
    if (!all_succeeded(s, e == MPI_SUCCESS,
                       why = e == MPI_SUCCESS ? "" : "cannot open " + temp + ": " + mpi_error(e))) {
        if (e == MPI_SUCCESS) MPI_File_close(&file);
        target.reset();
        reason = why;
        return false;
    }
    const int sized = MPI_File_set_size(file, MPI_Offset(bytes));
    if (!all_succeeded(
            s, sized == MPI_SUCCESS,
            why = sized == MPI_SUCCESS ? "" : "cannot size " + temp + ": " + mpi_error(sized))) {
        MPI_File_close(&file);
        target.reset();
        reason = why;
        return false;
    }
    return true;
}

// After every process wrote its part of the temporary file (error: its
// first failure): every process syncs (MPI_File_sync) and closes it, then
// rank 0 commits the replacement, the data synced by then. The outcome on
// every process, the reason on rank 0; no temporary file is left.
bool finish_replace(const Slab& s, std::unique_ptr<fileio::Durable_replace>& target, MPI_File& file,
                    int error, const std::string& name, std::string& reason) {
    const std::string temp = fileio::temp_name(name);
    // Every process agrees first: the sync is collective.
    std::string why = error == MPI_SUCCESS ? "" : "cannot write " + temp + ": " + mpi_error(error);
    if (!all_succeeded(s, error == MPI_SUCCESS, why)) {
        MPI_File_close(&file);
        target.reset();
        reason = why;
        return false;
    }
    const int synced = MPI_File_sync(file);
    why = synced == MPI_SUCCESS ? "" : "cannot sync " + temp + ": " + mpi_error(synced);
    const int closed = MPI_File_close(&file);
    if (synced == MPI_SUCCESS && closed != MPI_SUCCESS)
        why = "cannot close " + temp + ": " + mpi_error(closed);
    if (!all_succeeded(s, synced == MPI_SUCCESS && closed == MPI_SUCCESS, why)) {
        target.reset();
        reason = why;
        return false;
    }
    int done = 1;
    if (s.rank == 0 && !target->commit(fileio::Durable_replace::Data::synced_by_caller)) {
        done = 0;
        why = target->reason();
    }
    MPI_Bcast(&done, 1, MPI_INT, 0, s.comm);
    reason = why;
    return done != 0;
}

}  // namespace

void slab_range(int height, int rank, int ranks, int& z0, int& layers) {
    const auto first = [&](int r) { return int((long long)height * r / ranks); };
    z0 = first(rank);
    layers = first(rank + 1) - z0;
}

bool all_succeeded(const Slab& s, bool ok, std::string& reason) {
    // The lowest failing rank, or `ranks` when none failed.
    const int mine = ok ? s.ranks : s.rank;
    int first = s.ranks;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, s.comm);
    if (first == s.ranks) return true;
    if (first != 0) {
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

bool write_split_checkpoint(const Slab& s, const std::string& name, const Checkpoint_header& header,
                            std::string& reason) {
    const std::string failed = "checkpoint " + name + " not written: ";
    Checkpoint_layout layout;
    std::string fault;
    if (!checkpoint_layout(header, layout, fault)) {
        reason = failed + "the header is not valid: " + fault;
        return false;
    }
    std::unique_ptr<fileio::Durable_replace> target;
    MPI_File file;
    if (!begin_replace(s, name, layout.total_bytes, target, file, fault)) {
        reason = failed + fault;
        return false;
    }
    std::vector<unsigned char> buffer(std::size_t(layout.layer_bytes));
    std::vector<std::uint64_t> mine(std::size_t(s.layers));
    bool pulled = true;
    int error = move_layers(
        s, file, true, layout.layer_bytes, buffer.data(),
        [&](int k) { return layout.layer_offset(k); },
        [&](int k) {
            if (POPGET(k, 1, buffer.data()) != 0) pulled = false;
            mine[std::size_t(k - s.z0)] =
                checkpoint_layer_checksum(buffer.data(), buffer.size(), k);
        });
    // The table: each process its own entries, little-endian as the host.
    const int e = MPI_File_write_at_all(file, layout.layer_checksum_offset(s.z0), mine.data(),
                                        s.layers * 8, MPI_BYTE, MPI_STATUS_IGNORE);
    if (error == MPI_SUCCESS) error = e;
    std::vector<int> counts(std::size_t(s.ranks)), firsts(std::size_t(s.ranks));
    for (int r = 0; r < s.ranks; ++r) slab_range(s.height, r, s.ranks, firsts[r], counts[r]);
    std::vector<std::uint64_t> table(s.rank == 0 ? std::size_t(s.height) : 0);
    MPI_Gatherv(mine.data(), s.layers, MPI_UINT64_T, table.data(), counts.data(), firsts.data(),
                MPI_UINT64_T, 0, s.comm);
    if (s.rank == 0) {
        const std::uint64_t closing = checkpoint_table_checksum(table.data(), s.height, header);
        const auto bytes = encode_checkpoint_header(header);
        int h = MPI_File_write_at(file, 0, bytes.data(), int(bytes.size()), MPI_BYTE,
                                  MPI_STATUS_IGNORE);
        if (h == MPI_SUCCESS)
            h = MPI_File_write_at(file, layout.table_checksum_offset(), &closing, 8, MPI_BYTE,
                                  MPI_STATUS_IGNORE);
        if (error == MPI_SUCCESS) error = h;
    }
    if (!all_succeeded(s, pulled,
                       fault = pulled ? "" : "the compute library gave no populations")) {
        MPI_File_close(&file);
        reason = failed + fault;
        return false;  // rank 0's target removes the temporary file
    }
    if (!finish_replace(s, target, file, error, name, fault)) {
        const bool replaced = s.rank == 0 && target && target->replaced();
        reason = replaced ? "checkpoint " + fault : failed + fault;
        return false;
    }
    return true;
}

bool read_split_checkpoint(const Slab& s, const std::string& name,
                           const std::function<bool(const Checkpoint_header&)>& accept,
                           Checkpoint_header& header, std::string& reason) {
    Checkpoint_layout layout;
    std::vector<std::uint64_t> table;
    std::string why;
    const bool indexed = read_checkpoint_index(name, header, layout, table, why);
    if (!all_succeeded(s, indexed, why)) {
        reason = why;
        return false;
    }
    int fits = s.rank == 0 ? accept(header) : 1;
    MPI_Bcast(&fits, 1, MPI_INT, 0, s.comm);
    if (!fits) {
        reason.clear();
        return false;
    }
    MPI_File file;
    const int e = MPI_File_open(s.comm, name.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL, &file);
    if (!all_succeeded(s, e == MPI_SUCCESS,
                       why = e == MPI_SUCCESS ? "" : name + ": cannot open it: " + mpi_error(e))) {
        if (e == MPI_SUCCESS) MPI_File_close(&file);
        reason = why;
        return false;
    }
    std::vector<unsigned char> buffer(std::size_t(layout.layer_bytes));
    const int value = header.value_bytes;
    bool ok = true;
    why.clear();
    const int error = move_layers(
        s, file, false, layout.layer_bytes, buffer.data(),
        [&](int k) { return layout.layer_offset(k); },
        [&](int k) {
            if (!ok) return;
            if (checkpoint_layer_checksum(buffer.data(), buffer.size(), k) != table[k]) {
                ok = false;
                why = name + ": layer " + std::to_string(k) +
                      " is damaged (its checksum does not match)";
                return;
            }
            if (POPSET(k, 1, buffer.data()) != 0) {
                ok = false;
                why = name + ": the compute library refused the populations";
                return;
            }
            // The host densities from the populations, summed as one
            // process sums them on a restart.
            double* plane = s.ro + plane_elements() * std::size_t(k - s.z0 + 1);
            const std::size_t nodes = std::size_t(nx0) * ny0;
            for (std::size_t n = 0; n < nodes; ++n) {
                double rho = 0;
                for (int i = 0; i < populations; ++i) {
                    const unsigned char* at = buffer.data() + (n * populations + i) * value;
                    if (value == 4) {
                        float v;
                        std::memcpy(&v, at, 4);
                        rho += double(v) + d3q19::w[i];
                    } else {
                        double v;
                        std::memcpy(&v, at, 8);
                        rho += v;
                    }
                }
                plane[int(n % nx0) + 1 + nx * (int(n / nx0) + 1)] = rho;
            }
        });
    MPI_File_close(&file);
    if (error != MPI_SUCCESS && ok) {
        ok = false;
        why = name + ": cannot read it: " + mpi_error(error);
    }
    if (!all_succeeded(s, ok, why)) {
        reason = why;
        return false;
    }
    // The x and y borders of the host densities, from their periodic images.
    for (int k = 1; k <= s.layers; ++k) {
        double* plane = s.ro + plane_elements() * std::size_t(k);
        for (int j = 1; j <= ny0; ++j) {
            plane[nx * j] = plane[nx0 + nx * j];
            plane[nx0 + 1 + nx * j] = plane[1 + nx * j];
        }
        std::memcpy(plane, plane + std::size_t(nx) * ny0, sizeof(double) * nx);
        std::memcpy(plane + std::size_t(nx) * (ny0 + 1), plane + nx, sizeof(double) * nx);
    }
    return true;
}
