// One redraw of the live view, on the main window's drawing surface for the
// lattice, under a private Xvfb: the raster path (the view alone on its
// surface: one image draw) against the per-point path (one fl_color and one
// fl_point per liquid node), and the raster core alone with 1, 2 and 4
// threads; and the raster path of each other view of the key view. A redraw is timed from redraw()
// to the end of Fl::flush() plus an X round trip, so the server has taken the picture.
//
// The density field: liquid (1.9) where a smooth periodic pattern of blobs
// exceeds a level chosen for about 40 % liquid, vapour (0.24) elsewhere.
//
// Usage: render_bench [size ...]   (default: 128 256; one slab of size^3)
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
#include "app/render.hpp"
#include "tests/support/virtual_display.hpp"
#include "zel/canvas.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Smallest of `reps` timings, and their median.
void report(const char* what, int reps, const std::function<void()>& f) {
    std::vector<double> ms;
    for (int r = 0; r < reps; ++r) ms.push_back(milliseconds(f));
    std::sort(ms.begin(), ms.end());
    std::printf("  %-34s min %8.1f ms   median %8.1f ms   (%d runs)\n", what, ms.front(),
                ms[ms.size() / 2], reps);
}

void draw_nothing() {}

// The lattice globals for one slab of n^3 and a blob pattern in ro.
double make_lattice(int n, std::vector<double>& field) {
    nx0 = ny0 = nz0 = n;
    nx = ny = nz = n + 2;
    smx = smy = smz = nx + 1.0;
    devcount = 1;
    field.assign(std::size_t(nx) * ny * nz, 0.24);
    ro = field.data();
    ro2 = nullptr;
    const double w = 2 * std::numbers::pi * 3 / n;  // three blobs per axis
    long liquid = 0;
    for (int k = 1; k <= n; ++k)
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) {
                const double f = std::sin(w * i) * std::sin(w * j) * std::sin(w * k) +
                                 0.5 * std::sin(2 * w * (i + j)) * std::cos(w * k);
                if (f > 0.12) {
                    field[node(i, j, k)] = 1.9;
                    ++liquid;
                }
            }
    set_scales();
    return double(liquid) / (double(n) * n * n);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int a = 1; a < argc; ++a) sizes.push_back(std::atoi(argv[a]));
    if (sizes.empty()) sizes = {128, 256};

    test_support::Virtual_display display;
    std::vector<double> field;
    for (const int n : sizes) {
        const double fraction = make_lattice(n, field);
        // The main window is (nx0 + 252) x (2 nz0 + 200); its canvas starts
        // at y = 31 and is nx0 + 3 wide; the surface leaves the 30-pixel strip.
        const int w = nx0 + 3, h = 2 * nz0 + 200 - 31 - zel::strip_height;
        std::printf("%d^3, one slab, %.1f %% liquid, surface %d x %d:\n", n, 100 * fraction, w, h);

        zel::Canvas canvas(w, h + zel::strip_height, "render bench");
        canvas.surface.color(FL_WHITE);
        zel::User_draw live(fdrawRxz3all), nothing(draw_nothing);
        canvas.add_shape(live);
        for (int i = 0; i < 50; ++i) Fl::wait(0.01);  // mapped and first drawn

        const auto redraw = [&] {
            canvas.surface.redraw();
            Fl::flush();
            XSync(fl_display, False);
        };
        const int reps = n <= 128 ? 20 : 7;
        live_view::threads = 1;
        report("raster path, one core", reps, redraw);
        std::vector<unsigned char> rgb(std::size_t(w) * h * 3);
        for (const int threads : {1, 2, 4}) {
            live_view::threads = threads;
            char what[64];
            std::snprintf(what, sizeof what, "raster core only, %d thread%s", threads,
                          threads > 1 ? "s" : "");
            report(what, reps, [&] {
                zel::draw_window = &canvas.surface;
                zel::set_scale(&s3d_2);
                live_view::rasterise(rgb.data(), w, h, FL_WHITE);
            });
        }
        live_view::threads = 1;
        // The other views of the key view, each alone: their raster paths.
        for (const Offered_view& view : offered_views) {
            if (view.draw == fdrawRxz3all) continue;
            zel::User_draw other(view.draw);
            canvas.surface.shapes.clear();
            canvas.add_shape(other);
            char what[64];
            std::snprintf(what, sizeof what, "raster path, view %s", view.word);
            report(what, reps, redraw);
        }
        canvas.surface.shapes.clear();
        canvas.add_shape(live);
        canvas.add_shape(nothing);
        report("per-point path (fl_color, fl_point)", n <= 128 ? 5 : 3, redraw);
        canvas.hide();
        Fl::wait(0.05);
    }
    return 0;
}
