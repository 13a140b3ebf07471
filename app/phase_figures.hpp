// The figures the Phase window shows, measured on the worker thread after
// every pass and handed to the GUI thread.
//
// After each pass the worker (through after_pass, app/worker.hpp) takes the
// density histogram and the pass's figures of core/diagnostics.hpp from the
// host fields, between two compute calls, so the fields are those of one
// step. It publishes them under a mutex; the GUI thread copies the latest
// under the same mutex. Nothing else is shared: the worker's measuring
// happens outside the lock, the GUI draws from its own copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/diagnostics.hpp"

// Everything the window draws. The GUI thread keeps its own copy.
struct Phase_state {
    std::int64_t history_start = 0;  // start_phase_history() calls so far
    std::int64_t generation = 0;     // measurements since that start; 0: none yet
    double T = 0;                    // temperature of the last pass measured
    Density_histogram histogram;     // of the last pass
    Phases phases{false, 0, 0, 0};   // of the last pass
    // Every pass measured since start-up, after the rows of the diagnostics
    // log that came before this run's first step (a restart); the last is
    // the last pass. Oldest first.
    std::vector<Run_figures> history;
};

// Threads the worker's measurement uses (the solver's are idle meanwhile).
extern int phase_threads;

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
// appending what it lacks). False when there was nothing new.
bool take_phase_state(Phase_state& copy);

// Relative mass change of `row` against the first row of `history`
// ((mass - mass0) / mass0); NaN without rows.
double relative_mass_change(const std::vector<Run_figures>& history, const Run_figures& row);

// The slope of ln L against ln step over the rows of the last decade of
// steps (step >= last step / 10), by least squares over the rows with a
// finite L; NaN with fewer than three such rows or a span of less than 1.5
// in step.
double coarsening_exponent(const std::vector<Run_figures>& history);
