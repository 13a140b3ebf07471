#include "runner/halo.hpp"

#include <climits>

namespace {

// Message tags by direction: with two processes both neighbours are the
// same process, and only the tag tells its two messages apart.
constexpr int going_up = 1;
constexpr int going_down = 2;

// The element type and count for `bytes` bytes: the widest of 8, 4 or 1
// bytes that divides it, so that a count stays an int for planes of up to
// 16 GiB.
void elements(long long bytes, MPI_Datatype& type, int& count) {
    if (bytes % 8 == 0 && bytes / 8 <= INT_MAX) {
        type = MPI_DOUBLE;
        count = int(bytes / 8);
    } else if (bytes % 4 == 0 && bytes / 4 <= INT_MAX) {
        type = MPI_FLOAT;
        count = int(bytes / 4);
    } else {
        type = MPI_BYTE;
        count = int(bytes);
    }
}

extern "C" void halo_begin(void* context, const void* send_down, const void* send_up,
                           void* recv_down, void* recv_up, long long bytes) {
    static_cast<Halo*>(context)->begin(send_down, send_up, recv_down, recv_up, bytes);
}

extern "C" void halo_end(void* context) {
    static_cast<Halo*>(context)->end();
}

extern "C" void halo_progress(void* context) {
    static_cast<Halo*>(context)->progress();
}

}  // namespace

Halo::Halo(MPI_Comm comm, int rank, int ranks)
    : comm_(comm),
      below_((rank + ranks - 1) % ranks),
      above_((rank + 1) % ranks),
      callbacks_{this, &halo_begin, &halo_end, &halo_progress} {}

void Halo::begin(const void* send_down, const void* send_up, void* recv_down, void* recv_up,
                 long long bytes) {
    MPI_Datatype type;
    int count;
    elements(bytes, type, count);
    // What comes from below was going up there, and the other way round.
    MPI_Irecv(recv_down, count, type, below_, going_up, comm_, &requests_[0]);
    MPI_Irecv(recv_up, count, type, above_, going_down, comm_, &requests_[1]);
    MPI_Isend(send_down, count, type, below_, going_down, comm_, &requests_[2]);
    MPI_Isend(send_up, count, type, above_, going_up, comm_, &requests_[3]);
    open_ = true;
    bytes_sent_ += 2 * bytes;
}

void Halo::progress() {
    if (!open_) return;
    int done = 0;
    MPI_Testall(4, requests_, &done, MPI_STATUSES_IGNORE);
}

void Halo::end() {
    if (!open_) return;
    const double started = MPI_Wtime();
    MPI_Waitall(4, requests_, MPI_STATUSES_IGNORE);
    waiting_ += MPI_Wtime() - started;
    open_ = false;
}
