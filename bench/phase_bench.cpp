// The Phase window's costs for one slab of size^3 under a private Xvfb:
// the worker's measurement after a pass (the figures of the log row and
// the histogram the window plots) with 1 thread and with phase_threads, and
// one refresh of the window on the GUI thread: taking the latest figures
// and redrawing its four plots, timed to the end of Fl::flush() plus an X
// round trip, with a history of 2,000 passes.
//
// The density field: liquid (1.93) where a smooth periodic pattern of blobs
// exceeds a level chosen for about 40 % liquid, vapour (0.24) elsewhere,
// with a tanh profile across the interfaces.
//
// Usage: phase_bench [size ...]   (default: 128 256)
#include <FL/Fl.H>
#include <FL/x.H>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <vector>

#include "app/globals.hpp"
#include "app/phase_figures.hpp"
#include "app/phase_window.hpp"
#include "tests/support/virtual_display.hpp"
#include "zel/shared_value.hpp"
#include "zel/zel.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Smallest of `reps` timings, their median and the largest.
void report(const char* what, int reps, const std::function<void()>& f) {
    std::vector<double> ms;
    for (int r = 0; r < reps; ++r) ms.push_back(milliseconds(f));
    std::sort(ms.begin(), ms.end());
    std::printf("  %-44s min %7.1f ms   median %7.1f ms   max %7.1f ms   (%d runs)\n", what,
                ms.front(), ms[ms.size() / 2], ms.back(), reps);
}

// As report(), with `setup` before each timing, not timed.
void report_after(const char* what, int reps, const std::function<void()>& setup,
                  const std::function<void()>& f) {
    std::vector<double> ms;
    for (int r = 0; r < reps; ++r) {
        setup();
        ms.push_back(milliseconds(f));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  %-44s min %7.1f ms   median %7.1f ms   max %7.1f ms   (%d runs)\n", what,
                ms.front(), ms[ms.size() / 2], ms.back(), reps);
}

void make_lattice(int n, std::vector<double>& field) {
    nx0 = ny0 = nz0 = n;
    nx = ny = nz = n + 2;
    nt = 50;
    devcount = 1;
    Tem = 0.8;
    field.assign(std::size_t(nx) * ny * nz, 0.24);
    ro = field.data();
    ro2 = nullptr;
    const double w = 2 * std::numbers::pi * 3 / n;  // three blobs per axis
    for (int k = 1; k <= n; ++k)
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) {
                const double f = std::sin(w * i) * std::sin(w * j) * std::sin(w * k) +
                                 0.5 * std::sin(2 * w * (i + j)) * std::cos(w * k);
                field[node(i, j, k)] = 1.085 + 0.845 * std::tanh((f - 0.12) * 12);
            }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int a = 1; a < argc; ++a) sizes.push_back(std::atoi(argv[a]));
    if (sizes.empty()) sizes = {128, 256};

    test_support::Virtual_display display;
    Fl::visual(FL_DOUBLE | FL_INDEX);
    Phase_window& window = *new Phase_window();  // kept: the framework never lets go
    window.show();
    std::vector<double> field;
    const int threads = phase_threads;
    for (const int n : sizes) {
        make_lattice(n, field);
        std::printf("%d^3, one slab:\n", n);
        start_phase_history({}, 0);
        for (const int t : {1, threads}) {
            phase_threads = t;
            char what[64];
            std::snprintf(what, sizeof what, "measurement after a pass, %d thread%s", t,
                          t > 1 ? "s" : "");
            int step = 0;
            report(what, n <= 128 ? 10 : 5, [&] {
                zel::store_shared(it, step += 50);
                measure_phase_figures(1.0);
            });
        }
        // A history of 2,000 passes before this one, as from a log.
        std::vector<Run_figures> rows;
        for (int p = 1; p <= 2000; ++p) {
            const double step = 50.0 * p;
            rows.push_back({std::int64_t(step), step / 100, 1e6 * (1 + 1e-13 * p), 0.24, 1.93, 0.4,
                            1.932, 0.2402, 1.93271, 0.23967, 2.0 * std::cbrt(step), 90.0});
        }
        zel::store_shared(it, 100000);
        start_phase_history(rows, 100000);
        for (int i = 0; i < 20; ++i) Fl::wait(0.01);
        report_after(
            "refresh: take the figures, redraw 4 plots", 20,
            [&] {
                zel::store_shared(it, zel::load_shared(it) + 50);
                measure_phase_figures(1.0);  // something new to take
                zel::ask_update();
            },
            [&] {
                window.update();
                Fl::flush();
                XSync(fl_display, False);
            });
    }
    window.hide();
    return 0;
}
