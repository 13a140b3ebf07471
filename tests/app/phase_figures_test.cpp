// The Phase window's figures: measured by the worker after every pass and
// handed to the GUI thread whole (the thread sanitizer build runs this
// too), the history continued from the diagnostics log of a restarted run,
// the relative mass change and the coarsening exponent.
#include "app/phase_figures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "app/worker.hpp"
#include "core/globals.hpp"
#include "tests/app/fake_lbm.hpp"
#include "tests/core/host_fields.hpp"
#include "tests/support/eventually.hpp"
#include "zel/shared_value.hpp"
#include "zel/start.hpp"

namespace {

using namespace std::chrono_literals;

// The density the fake compute call leaves everywhere after pass `number`:
// a hundred passes in a row each in a bin of their own.
double density_after(int number) {
    return 0.5 + 0.01 * (number % 100);
}

Run_figures row(std::int64_t step, double L, double mass = 100.0) {
    const double nan = std::nan("");
    return {step, 0.0, mass, 0.2, 1.9, 0.3, 1.9, 0.24, 1.93, 0.24, L, nan};
}

}  // namespace

TEST(PhaseFigures, EveryPassIsHandedOverWholeWhileTheWorkerRuns) {
    test_support::Host_fields fields("nx0 6\nny0 5\nnz0 4\nnt 10\n", 1);
    for (int n = 0; n < nx * ny * nz; ++n) ro[n] = density_after(0);
    phase_threads = 2;
    start_phase_history({}, 0);
    fake_lbm::on_subr = [](int number) {
        for (int n = 0; n < nx * ny * nz; ++n) ro[n] = density_after(number);
    };
    after_pass = measure_phase_figures;
    zel::set_work(ff);
    zel::start();

    // What the window does at every refresh, as fast as it can.
    Phase_state copy;
    int takes = 0;
    const auto until = std::chrono::steady_clock::now() + 50ms;
    while (std::chrono::steady_clock::now() < until || copy.history.size() < 40) {
        if (!take_phase_state(copy)) continue;
        ++takes;
        // The histogram and the last row are of the same pass.
        const Run_figures& last = copy.history.back();
        const double rho = density_after(static_cast<int>(last.step / 10));
        ASSERT_EQ(last.rho_min, rho);
        ASSERT_EQ(copy.histogram.rho_max, rho);
        ASSERT_EQ(copy.histogram.count[int(rho * Density_histogram::bins_per_unit)], 6 * 5 * 4);
        ASSERT_EQ(copy.generation, std::int64_t(copy.history.size()));
        ASSERT_FALSE(copy.phases.two_phases);
    }
    zel::stop();
    after_pass = nullptr;
    take_phase_state(copy);

    // Every pass once, in order, after the row of the start.
    ASSERT_EQ(copy.history.size(), std::size_t(it / 10 + 1));
    for (std::size_t n = 0; n < copy.history.size(); ++n) {
        EXPECT_EQ(copy.history[n].step, std::int64_t(10 * n));
        EXPECT_EQ(copy.history[n].rho_max, density_after(int(n)));
        EXPECT_EQ(copy.history[n].maxwell_liquid, maxwell_coexistence(Tem).liquid);
    }
    EXPECT_TRUE(std::isnan(copy.history[0].mlups));  // the start: no pass yet
    EXPECT_GT(copy.history[1].mlups, 0);
    EXPECT_EQ(copy.history[0].mass, 6 * 5 * 4 * density_after(0));
    EXPECT_GT(takes, 1);
    EXPECT_FALSE(take_phase_state(copy)) << "nothing new once the run has stopped";
}

// A restarted run's history: the log's rows up to the step it starts from,
// and no start row of its own when the log has one at that step.
TEST(PhaseFigures, HistoryContinuesTheLogUpToTheRestartStep) {
    test_support::Host_fields fields("nx0 4\nny0 4\nnz0 4\n", 1);
    for (int n = 0; n < nx * ny * nz; ++n) ro[n] = 1.0;
    {
        Run_log log("run.csv");
        ASSERT_TRUE(log.ok()) << log.reason();
        for (const int step : {0, 100, 200, 300, 400})
            ASSERT_TRUE(log.append(row(step, step + 1.0)));
    }
    const struct {
        std::int64_t from;
        std::vector<std::int64_t> steps;  // of the history taken
    } cases[] = {
        {300, {0, 100, 200, 300}},
        {250, {0, 100, 200, 250}},  // the start measured at 250
        {0, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        zel::store_shared(it, int(c.from));
        start_phase_history(earlier_history("run.csv", c.from), c.from);
        Phase_state copy;
        ASSERT_TRUE(take_phase_state(copy));
        std::vector<std::int64_t> steps;
        for (const Run_figures& r : copy.history) steps.push_back(r.step);
        EXPECT_EQ(steps, c.steps);
        if (c.from == 250) {
            EXPECT_EQ(copy.history.back().mass, 64.0);
        }
    }

    // No log: nothing before; a foreign file: the rows before its fault,
    // and one line saying so.
    EXPECT_TRUE(earlier_history("missing.csv", 100).empty());
    fields.dir().write("other.csv", "time,value\n1,2\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(earlier_history("other.csv", 100).empty());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("other.csv"), std::string::npos) << err;
}

TEST(PhaseFigures, MassChangeAgainstTheFirstRowAndTheExponentOfTheLastDecade) {
    std::vector<Run_figures> rows;
    EXPECT_TRUE(std::isnan(coarsening_exponent(rows)));
    // L = 2 step^(1/3) over the last decade; before it a slope of 1, which
    // the fit must leave out; a one-phase row (no L) in between.
    for (int step = 100; step <= 20000; step += 100) {
        const double L =
            step < 2000 ? 2.0 * std::cbrt(2000.0) * step / 2000.0 : 2.0 * std::cbrt(double(step));
        rows.push_back(row(step, L, 100.0 + 1e-10 * step));
    }
    rows[150].domain_length = std::nan("");
    EXPECT_NEAR(coarsening_exponent(rows), 1.0 / 3.0, 1e-12);
    // Against the first row's mass (rounding of the masses aside).
    EXPECT_NEAR(relative_mass_change(rows, rows.back()), 1.99e-6 / (100 + 1e-8), 1e-15);
    EXPECT_EQ(relative_mass_change(rows, rows.front()), 0.0);

    // Too short to fit: fewer than three rows, or less than a factor 1.5.
    const std::vector<Run_figures> two = {row(1000, 5), row(9000, 9)};
    EXPECT_TRUE(std::isnan(coarsening_exponent(two)));
    const std::vector<Run_figures> narrow = {row(1000, 5), row(1100, 6), row(1200, 7)};
    EXPECT_TRUE(std::isnan(coarsening_exponent(narrow)));
}
