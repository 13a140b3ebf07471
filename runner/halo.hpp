// The halo exchange of one process's slab with the processes holding the
// slabs below and above it, over MPI, as the compute library's KOVRAT_HALO
// asks for it: begin() posts the two receives and the two sends without
// waiting, end() completes them. The library updates its inner layers
// between the two, so the transfers hide behind that work.
#pragma once

#include <mpi.h>

#include "core/pass_loop.hpp"
#include "lbm/kovrat_lbm.h"

class Halo final : public Halo_clock {
  public:
    // The neighbours of `rank` among `ranks` in `comm`, periodically.
    Halo(MPI_Comm comm, int rank, int ranks);
    Halo(const Halo&) = delete;
    Halo& operator=(const Halo&) = delete;

    void begin(const void* send_down, const void* send_up, void* recv_down, void* recv_up,
               long long bytes);
    void end();
    // Lets MPI move the transfers on (it does so only inside its calls).
    void progress();

    // The callbacks for SLAB, bound to this object.
    const KOVRAT_HALO* callbacks() const { return &callbacks_; }

    // Since construction: bytes sent, and seconds spent inside end()
    // waiting for transfers to complete.
    long long bytes_sent() const { return bytes_sent_; }
    double seconds_waiting() const override { return waiting_; }

  private:
    MPI_Comm comm_;
    int below_, above_;
    MPI_Request requests_[4];
    bool open_ = false;
    long long bytes_sent_ = 0;
    double waiting_ = 0;
    KOVRAT_HALO callbacks_;
};
