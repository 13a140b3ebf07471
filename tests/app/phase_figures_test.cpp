// The Phase window's figures: measured by the worker after every pass and
// handed to the GUI thread whole (the thread sanitizer build runs this
// too), the history continued from the diagnostics log of a restarted run,
// the bound on the history, the relative mass change and the coarsening
// exponent.
#include "app/phase_figures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/globals.hpp"
#include "app/worker.hpp"
#include "core/density_histogram.hpp"
#include "core/field_view.hpp"
#include "core/run_figures.hpp"
#include "core/run_log.hpp"
#include "core/van_der_waals.hpp"
#include "tests/app/fake_lbm.hpp"
#include "tests/app/run_fields.hpp"
#include "tests/support/eventually.hpp"
#include "zel/shared_value.hpp"
#include "zel/start.hpp"

// The passes over a density field that make a histogram: density_histogram
// and run_figures of a field (which makes its own). The test is linked
// with the linker's --wrap of both (tests/app/CMakeLists.txt), so every
// call from outside core/density_histogram.cpp reaches the counting wrapper,
// which calls the real function. They have external linkage, as the
// linker needs.
std::atomic<int> histogram_passes{0};

Density_histogram real_density_histogram(const Field_view&, int, std::vector<double>*) __asm__(
    "__real__Z17density_histogramRK10Field_viewiPSt6vectorIdSaIdEE");
Density_histogram counted_density_histogram(const Field_view&, int, std::vector<double>*) __asm__(
    "__wrap__Z17density_histogramRK10Field_viewiPSt6vectorIdSaIdEE");
Density_histogram counted_density_histogram(const Field_view& field, int threads,
                                            std::vector<double>* layer_mass) {
    ++histogram_passes;
    return real_density_histogram(field, threads, layer_mass);
}

Run_figures real_run_figures(const Field_view&, double, std::int64_t, double, double,
                             int) __asm__("__real__Z11run_figuresRK10Field_viewdlddi");
Run_figures counted_run_figures(const Field_view&, double, std::int64_t, double, double,
                                int) __asm__("__wrap__Z11run_figuresRK10Field_viewdlddi");
Run_figures counted_run_figures(const Field_view& field, double T, std::int64_t step, double wall_s,
                                double mlups, int threads) {
    ++histogram_passes;
    return real_run_figures(field, T, step, wall_s, mlups, threads);
}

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

std::vector<std::int64_t> steps_of(const std::vector<Run_figures>& rows) {
    std::vector<std::int64_t> steps;
    for (const Run_figures& r : rows) steps.push_back(r.step);
    return steps;
}

}  // namespace

TEST(PhaseFigures, EveryPassIsHandedOverWholeWhileTheWorkerRuns) {
    test_support::Run_fields fields("nx0 6\nny0 5\nnz0 4\nnt 10\n", 1);
    for (int n = 0; n < nx * ny * nz; ++n) ro[n] = density_after(0);
    phase_threads = 2;
    const std::size_t saved_limit = phase_history_limit;
    phase_history_limit = std::size_t(1) << 24;  // every pass stays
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
    phase_history_limit = saved_limit;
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

// One histogram pass per measurement gives the window its histogram and
// phases and the history its row: the same, bit for bit, as the histogram
// and the log row each computed on their own, for fields of one and two
// phases, with nodes off the density axis and not finite, in one slab and
// in two.
TEST(PhaseFigures, OneHistogramPassGivesTheWindowAndTheRowTheirFigures) {
    const struct {
        const char* what;
        int slabs;
        bool two_phases;
        double (*density)(int i, int j, int k, int slab);
    } cases[] = {
        {"a film", 1, true, [](int, int, int k, int) { return k > 4 && k <= 12 ? 1.93 : 0.24; }},
        {"a uniform fluid", 1, false,
         [](int i, int j, int k, int) { return 1.0 + 1e-3 * (i + j + k); }},
        {"a film with nodes off the axis and not finite", 1, true,
         [](int i, int j, int k, int) {
             const double odd[] = {-0.5, 2.7, std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity()};
             if ((i + j + k) % 7 == 0) return odd[(i + k) % 4];
             return k > 4 && k <= 12 ? 1.93 - 1e-3 * j : 0.24 + 1e-3 * i;
         }},
        {"a film across two slabs", 2, true,
         [](int i, int, int k, int slab) { return slab == 1 && k > 8 ? 1.9 + 1e-3 * i : 0.26; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::Run_fields fields("nx0 5\nny0 4\nnz0 16\nnt 10\n", c.slabs);
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    ro[node(i, j, k)] = c.density(i, j, k, 0);
                    ro2[node(i, j, k)] = c.density(i, j, k, 1);
                }
        phase_threads = 3;
        zel::store_shared(it, 40);
        start_phase_history({}, 40);
        histogram_passes = 0;
        measure_phase_figures(0.5);
        EXPECT_EQ(histogram_passes, 1);
        Phase_state s;
        ASSERT_TRUE(take_phase_state(s));

        const Field_view field{ro, c.slabs == 2 ? ro2 : nullptr, nx0, ny0, nz0, c.slabs};
        const Density_histogram h = density_histogram(field, 1);
        EXPECT_EQ(s.histogram.count, h.count);
        EXPECT_EQ(s.histogram.excess, h.excess);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(s.histogram.mass),
                  std::bit_cast<std::uint64_t>(h.mass));
        EXPECT_EQ(s.histogram.rho_min, h.rho_min);
        EXPECT_EQ(s.histogram.rho_max, h.rho_max);
        EXPECT_EQ(s.histogram.nodes, h.nodes);
        EXPECT_EQ(s.histogram.below + s.histogram.above + s.histogram.nonfinite,
                  h.below + h.above + h.nonfinite);
        EXPECT_EQ(s.phases.two_phases, c.two_phases);

        const Run_figures& got = s.history.back();
        const double mlups = double(nx0) * ny0 * nz0 * c.slabs * nt / 0.5 / 1e6;
        const Run_figures want = run_figures(field, Tem, 40, got.wall_s, mlups, 1);
        const double Run_figures::*figures[] = {&Run_figures::wall_s,
                                                &Run_figures::mass,
                                                &Run_figures::rho_min,
                                                &Run_figures::rho_max,
                                                &Run_figures::liquid_fraction,
                                                &Run_figures::rho_liquid,
                                                &Run_figures::rho_vapour,
                                                &Run_figures::maxwell_liquid,
                                                &Run_figures::maxwell_vapour,
                                                &Run_figures::domain_length,
                                                &Run_figures::mlups};
        EXPECT_EQ(got.step, want.step);
        for (const auto figure : figures)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got.*figure),
                      std::bit_cast<std::uint64_t>(want.*figure))
                << got.*figure << " against " << want.*figure;
    }
}

// A restarted run's history: the log's rows up to the step it starts from,
// and no start row of its own when the log has one at that step.
TEST(PhaseFigures, HistoryContinuesTheLogUpToTheRestartStep) {
    test_support::Run_fields fields("nx0 4\nny0 4\nnz0 4\n", 1);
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

// The history of a long run stays within phase_history_limit rows, from the
// start to the latest row, thinned only where a row lies within the ratio
// of the row kept before it on the log step axis (a bin's width), and dense
// enough for the
// exponent's fit; a history up to the limit is kept whole.
TEST(PhaseFigures, LongHistoryIsBoundedAndStillSpansTheRun) {
    test_support::Run_fields fields("nx0 4\nny0 4\nnz0 4\n", 1);
    for (int n = 0; n < nx * ny * nz; ++n) ro[n] = 1.0;
    const std::size_t limit = phase_history_limit;
    const struct {
        const char* what;
        std::int64_t rows, every;  // rows of the log, steps between them
        bool thinned;
    } cases[] = {
        {"10^7 steps, a row every 100", 100001, 100, true},
        {"just at the limit", std::int64_t(limit), 20, false},
        {"one row past it", std::int64_t(limit) + 1, 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Run_figures> log;
        for (std::int64_t n = 0; n < c.rows; ++n) {
            const double step = double(n * c.every);
            log.push_back(row(n * c.every, 2.0 * std::cbrt(step), 100.0 + 1e-9 * n));
        }
        const std::int64_t last = log.back().step;
        zel::store_shared(it, int(last));
        start_phase_history(log, last);
        Phase_state copy;
        ASSERT_TRUE(take_phase_state(copy));
        const std::vector<Run_figures>& kept = copy.history;
        if (!c.thinned) {
            EXPECT_EQ(steps_of(kept), steps_of(log));
            continue;
        }
        ASSERT_LE(kept.size(), limit);
        EXPECT_GT(kept.size(), limit / 8) << "thinned far beyond the bound";
        ASSERT_GT(copy.history_resolution, 0);
        const double ratio = std::exp2(1.0 / copy.history_resolution);
        EXPECT_EQ(kept.front().step, 0);
        EXPECT_EQ(kept.front().mass, log.front().mass) << "the mass change's reference";
        EXPECT_EQ(kept.back().step, last);
        // Every row dropped lies within the ratio of the row kept before it.
        std::size_t next = 0;  // in the log
        for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
            while (log[next].step != kept[k].step) ++next;
            for (++next; log[next].step != kept[k + 1].step; ++next)
                ASSERT_LT(double(log[next].step), ratio * double(kept[k].step))
                    << "step " << log[next].step << " dropped after " << kept[k].step;
        }
        EXPECT_NEAR(coarsening_exponent(kept), 1.0 / 3.0, 1e-9);
    }
}

// With the history thinned while the worker runs and its last row replaced
// at nearly every pass after that, every copy the GUI thread takes is the
// history as it stands: bounded, from the start row to the latest pass, and
// at the end the same rows as a copy taken afresh.
TEST(PhaseFigures, ThinnedHistoryIsHandedOverWhole) {
    test_support::Run_fields fields("nx0 3\nny0 3\nnz0 3\nnt 10\n", 1);
    for (int n = 0; n < nx * ny * nz; ++n) ro[n] = 1.0;
    phase_threads = 1;
    const std::size_t saved_limit = phase_history_limit;
    phase_history_limit = 8;
    start_phase_history({}, 0);
    fake_lbm::on_subr = nullptr;
    after_pass = measure_phase_figures;
    zel::set_work(ff);
    zel::start();
    Phase_state copy;
    while (copy.generation < 1000) {
        if (!take_phase_state(copy)) continue;
        ASSERT_LE(copy.history.size(), 8u);
        ASSERT_EQ(copy.history.front().step, 0);
        ASSERT_EQ(copy.history.back().step, 10 * (copy.generation - 1));
    }
    zel::stop();
    after_pass = nullptr;
    phase_history_limit = saved_limit;
    take_phase_state(copy);
    Phase_state fresh;
    ASSERT_TRUE(take_phase_state(fresh));
    EXPECT_EQ(steps_of(copy.history), steps_of(fresh.history));
    EXPECT_GT(copy.history_resolution, 0) << "thinned during the run";
}
