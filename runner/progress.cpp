/*
 * Turns the step counter and the time of each pass into progress lines. passed() adds up steps and
 * seconds, decides whether a report is due, and prints the text built by line() with the average
 * rate since the previous report; finish() ends a line still standing on the terminal.
 */
#include "runner/progress.hpp"

#include <cmath>

namespace {

// Shows the two largest units, the smaller one cut off: 103 s gives 1m43s and 90000 s gives 1d01h.
// Rounding comes before the choice of unit, so 59.6 s gives 1m00s and not 60s.
std::string duration(double seconds) {
    if (!std::isfinite(seconds)) return "?";
    const long long s = std::llround(seconds);
    char text[48];
    if (s >= 86400)
        std::snprintf(text, sizeof text, "%lldd%02lldh", s / 86400, s % 86400 / 3600);
    else if (s >= 3600)
        std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s % 3600 / 60);
    else if (s >= 60)
        std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%llds", s);
    return text;
}

}  // namespace

Progress::Progress(std::FILE* out, bool terminal, int every, double nodes, long long start_step,
                   long long last_step)
    : out_(out),
      terminal_(terminal),
      every_(every),
      nodes_(nodes),
      last_step_(last_step),
      reported_step_(start_step) {}

std::string Progress::line(long long step, long long last_step, double steps_per_second,
                           double mlups) {
    // Never negative, even when the counter is past the last step. A rate of 0 passes NAN on,
    // which duration() shows as "?".
    const long long left = last_step > step ? last_step - step : 0;
    char text[160];
    std::snprintf(text, sizeof text, "step %lld of %lld, %.1f steps/s, %.1f MLUPS, %s left", step,
                  last_step, steps_per_second, mlups,
                  duration(steps_per_second > 0 ? left / steps_per_second : NAN).c_str());
    return text;
}

void Progress::passed(long long step, double pass_seconds) {
    steps_ += step - reported_step_;
    seconds_ += pass_seconds;
    const auto now = std::chrono::steady_clock::now();
    bool due;
    if (terminal_)
        due = !drawn_ || now - last_draw_ >= std::chrono::seconds(1) || step >= last_step_;
    else
        due = every_ > 0 && step / every_ > reported_step_ / every_;
    // Off a terminal a report is due when the pass crossed a multiple of every_: with 100, going
    // from 190 to 210 compares 2 with 1. A pass over several multiples still gives one line.
    if (due) {
        const double rate = seconds_ > 0 ? steps_ / seconds_ : 0;
        const std::string text = line(step, last_step_, rate, rate * nodes_ * 1e-6);
        if (terminal_)
            std::fprintf(out_, "\r\033[K%s", text.c_str());
        else
            std::fprintf(out_, "%s\n", text.c_str());
        std::fflush(out_);
        drawn_ = true;
        last_draw_ = now;
        steps_ = 0;
        seconds_ = 0;
    }
    // Moves on after every pass, reported or not, because the next call takes its step difference
    // from it.
    reported_step_ = step;
}

void Progress::finish() {
    if (terminal_ && drawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        drawn_ = false;
    }
}
