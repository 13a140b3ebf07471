// The figures the Phase window shows, measured on the worker thread after
// every pass and handed to the GUI thread.
//
// After each pass the worker (through after_pass, app/worker.hpp) takes the
// density histogram (core/density_histogram.hpp) and the pass's figures
// (core/run_figures.hpp) from the host fields, between two compute calls,
// so the fields are those of one step. It publishes them under a mutex; the
// GUI thread copies the latest under the same mutex. Nothing else is
// shared: the worker's measuring happens outside the lock, the GUI draws
// from its own copy.
//
// The history is bounded: it keeps at most phase_history_limit rows however
// long the run, thinned evenly along the logarithmic step axis the history
// plots use. Below the limit every row is kept. When a row would exceed it,
// the step axis is cut into bins of equal width in log step, N to a
// doubling of the step (N a power of two, the largest that leaves at most
// half the limit), and of each bin only its first row stays; from then on
// a new row stays only when it opens a bin, and N halves again whenever the
// rows would exceed the limit. The first row (the start, the reference of
// the mass change) and the last (the latest pass) are always there. So the
// curves run from the first pass to the latest one with about the same
// number of rows in every decade of steps, the last decade (the coarsening
// exponent's fit) included, and a row is dropped only where a row less
// than a factor 2^(1/N) of step before it stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/density_histogram.hpp"
#include "core/run_figures.hpp"

// Everything the window draws. The GUI thread keeps its own copy.
struct Phase_state {
    std::int64_t history_start = 0;  // start_phase_history() calls so far
    std::int64_t generation = 0;     // measurements since that start; 0: none yet
    double T = 0;                    // temperature of the last pass measured
    Density_histogram histogram;     // of the last pass
    Phases phases{false, 0, 0, 0};   // of the last pass
    // The passes measured since start-up, after the rows of the diagnostics
    // log that came before this run's first step (a restart), thinned as
    // above; the last is the last pass. Oldest first.
    std::vector<Run_figures> history;
    // N above: bins of the log step axis per doubling of the step; 0 while
    // nothing has been thinned out.
    double history_resolution = 0;
};

// Threads the worker's measurement uses (the solver's are idle meanwhile).
extern int phase_threads;

// The most rows the history keeps (at least 8; 2048, at 96 bytes a row).
// Set it while no worker runs.
extern std::size_t phase_history_limit;

// Starts the history afresh with `earlier` (rows of a log, oldest first;
// only those at or before step `from_step` are kept), then, unless the last
// of them is at from_step, a row measured from the host fields as they are
// (the state the run starts from: the reference of the mass change). Call
// while no worker runs.
void start_phase_history(const std::vector<Run_figures>& earlier, std::int64_t from_step);

// The rows of the diagnostics log `name` that a run starting at `from_step`
// continues: none when the file does not exist; a log that cannot be read
// in full gives the rows before the fault and one line on standard error.
std::vector<Run_figures> earlier_history(const std::string& name, std::int64_t from_step);

// Worker thread, between two compute calls: measures the host fields (ro,
// ro2, devcount, sizes) at temperature Tem and step `it`; `call_seconds` is
// the wall time of the pass's compute call (for the MLUPS figure; 0 gives
// none).
void measure_phase_figures(double call_seconds);

// GUI thread: brings `copy` up to the latest measurement (the history by
// appending what it lacks, or whole when it has been thinned since). False
// when there was nothing new.
bool take_phase_state(Phase_state& copy);

// Relative mass change of `row` against the first row of `history`
// ((mass - mass0) / mass0); NaN without rows.
double relative_mass_change(const std::vector<Run_figures>& history, const Run_figures& row);

// The slope of ln L against ln step over the rows of the last decade of
// steps (step >= last step / 10), by least squares over the rows with a
// finite L; NaN with fewer than three such rows or a span of less than 1.5
// in step.
double coarsening_exponent(const std::vector<Run_figures>& history);
