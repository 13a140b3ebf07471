// Where each process of a split run spends its time, logged beside the
// diagnostics log: at every diagnostics row, one row per process with the
// seconds it spent since the previous row in the compute library's calls
// (without the halo waiting inside them), waiting for halos, and in the
// between-pass work (volumes, checkpoints, the log row's figures). Rank 0
// writes it from figures gathered from every process; a lattice held by one
// process has no such log.
#pragma once

#include <string>

#include "core/run_log.hpp"

// The times of one process over the passes since the last row.
struct Rank_times {
    int rank = 0;
    int first_layer = 0, layers = 0;  // its layers of the whole lattice, z 0-based
    double compute_s = 0;             // in the library's calls, the halo waiting taken out
    double halo_wait_s = 0;           // waiting for halos inside those calls
    double files_s = 0;               // between the passes
};

// The log's name beside the diagnostics log `log_file`: the extension of
// its file name (from the last dot, a leading dot not counting) gives way
// to ".ranks" and that extension (run.csv: run.ranks.csv); a name without
// one gets ".ranks.csv" (out/run: out/run.ranks.csv).
std::string rank_times_name(const std::string& log_file);

// step,rank,first_layer,layers,compute_s,halo_wait_s,files_s
Log_format rank_times_format();

// One row with its line feed; the seconds in the shortest form that reads
// back to the same double.
std::string rank_times_row(long long step, const Rank_times& times);

// Sums the times of one process between two rows of the log.
class Rank_clock {
  public:
    // A pass whose library call took `call_s`, `halo_wait_s` of it waiting
    // for halos (a wait measured on another clock may come out a little
    // longer than the call: the compute time is then 0, not negative).
    void passed(double call_s, double halo_wait_s);
    void files(double seconds) { times_.files_s += seconds; }
    // The sums since the last take, and a new start.
    Rank_times take();

  private:
    Rank_times times_;
};
