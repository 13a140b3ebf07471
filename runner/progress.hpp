// The batch runner's progress report on standard error: on a terminal one
// line redrawn in place at most once a second (step, steps/s, MLUPS, time
// left); off a terminal, as in a batch system's log, one plain line every
// `every` steps (none when every is 0).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

class Progress {
  public:
    // `nodes`: lattice nodes, for MLUPS; `start_step` the step counter at
    // the start of this process's run, `last_step` where it stops.
    Progress(std::FILE* out, bool terminal, int every, double nodes, long long start_step,
             long long last_step);

    // After a pass that took the step counter to `step` in `pass_seconds`.
    void passed(long long step, double pass_seconds);

    // Ends a line redrawn in place, before another message is written.
    void finish();

    // The text of one report (tests look at it): "step 1200 of 10000,
    // 85.3 steps/s, 312.4 MLUPS, 1m43s left".
    static std::string line(long long step, long long last_step, double steps_per_second,
                            double mlups);

  private:
    std::FILE* out_;
    bool terminal_;
    int every_;
    double nodes_;
    long long last_step_;
    long long reported_step_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_draw_{};
    // Steps and their time since the last report, for the rate.
    long long steps_ = 0;
    double seconds_ = 0;
};
