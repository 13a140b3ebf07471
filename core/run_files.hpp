// The files of a run that both programs write after its passes: volume
// snapshots, checkpoints and the diagnostics log, and the continuation of a
// run from a checkpoint. Call from the thread that runs the passes, between
// two compute-library calls.
#pragma once

#include <memory>
#include <string>

#include "core/checkpoint.hpp"
#include "core/pass_loop.hpp"

class Run_log;

// The last step of a run that has none (the desktop program runs until it
// is closed): a continuation needs room for one pass.
inline constexpr long long no_last_step = -1;

// Whether passes of nt steps from step `from` keep the step counter (an
// int) in its range: every pass up to the one that reaches or passes
// `last_step` (none when `from` is there already), or with no_last_step
// the first pass. False, with the steps and the limit in `why`, otherwise.
bool step_counter_fits(long long from, long long last_step, int nt, std::string& why);

// Checks the checkpoint that `restart` names, if any, before anything
// starts: a whole, undamaged checkpoint (every checksum read) whose lattice
// sizes, slab count and precision are the configuration's and whose step
// leaves the step counter room to go on to `last_step`
// (step_counter_fits). Says on standard error which of Tem,
// temp_amplitude and tau differ from the checkpoint's (the configuration's
// values are used). False, with one line naming the file and the fault,
// otherwise; the file is never changed.
bool check_restart(long long last_step = no_last_step);

// The checks of check_restart on a checkpoint's header alone (the file
// already found whole by the caller): the sizes, slab count and precision,
// the step, and the lines on Tem, temp_amplitude and tau. False with its
// line.
bool restart_header_fits(const Checkpoint_header& header, long long last_step = no_last_step);

// The line that a run stopped by an unstable lattice ends with: the step of
// the pass that went unstable and the newest checkpoint safely on disk
// (empty: none).
void report_instability(int step, const std::string& last_checkpoint);

// The checkpoint header of the run's present state.
Checkpoint_header current_header();

class Run_files final : public Pass_files {
  public:
    Run_files();
    ~Run_files() override;
    Run_files(const Run_files&) = delete;
    Run_files& operator=(const Run_files&) = delete;

    // After start_lattice(): continues from the checkpoint `restart` names
    // (its populations into the library, t and it at its step, the host
    // densities from its populations), and opens the diagnostics log when
    // log_every > 0. False, with the reason on standard error, when either
    // fails.
    bool start();

    // After a pass that took the step counter from `before` to `after` at
    // `mlups`: the volume snapshot, the checkpoint and the log row that are
    // due. A failure is reported on standard error and the run goes on.
    void after_pass(int before, int after, double mlups) override;

    // A checkpoint at the current step unless the newest one is of this
    // step; its name in `name`. False when it could not be written.
    bool checkpoint_at_stop(std::string& name);

    // The newest checkpoint safely on disk, empty while there is none.
    const std::string& last_checkpoint() const { return last_checkpoint_; }

  private:
    bool write_checkpoint_now();

    std::unique_ptr<Run_log> log_;
    std::string last_checkpoint_;
    long long last_checkpoint_step_ = -1;
    double started_ = 0;        // seconds on the steady clock when the run started
    std::string last_failure_;  // reason of the last failed checkpoint, said once
};
