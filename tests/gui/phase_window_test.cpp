// The Phase window on a private Xvfb, in this process: what it shows for a
// fluid of one phase, above the critical temperature and of two phases
// (the coexistence lines at the columns the density axis gives them, the
// binodal, the measured points, the texts), its layout after a resize, its
// entry in the manager's View list, and a flat film run by the compute
// library until the window's figures meet the coexistence densities.
// GoogleTest before FLTK: fl_draw.H brings X11's macros (None, ...).
#include <gtest/gtest.h>
// clang-format off
#include <FL/Fl.H>
#include <FL/fl_draw.H>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/phase_figures.hpp"
#include "app/phase_plots.hpp"
#include "app/phase_window.hpp"
#include "app/worker.hpp"
#include "core/globals.hpp"
#include "core/gpu_library.hpp"
#include "core/initial_state.hpp"
#include "tests/core/host_fields.hpp"
#include "tests/gui/gui_driver.hpp"
#include "tests/support/virtual_display.hpp"
#include "tests/zel/kept.hpp"
#include "zel/manager.hpp"
#include "zel/shared_value.hpp"
#include "zel/start.hpp"
#include "zel/zel.hpp"

namespace {

// One private X server for the whole process: FLTK keeps its connection.
void use_virtual_display() {
    static test_support::Virtual_display display;
}

// A surface's pixels as the screen shows them, 3 bytes each.
struct Pixels {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    bool is(int x, int y, Fl_Color c) const {
        unsigned char r, g, b;
        Fl::get_color(c, r, g, b);
        const unsigned char* p = &rgb[3 * (std::size_t(y) * w + x)];
        return p[0] == r && p[1] == g && p[2] == b;
    }
    int count(Fl_Color c) const {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += is(x, y, c);
        return n;
    }
};

Pixels read_surface(zel::Canvas_& surface) {
    Pixels p;
    p.w = surface.w();
    p.h = surface.h();
    p.rgb.resize(std::size_t(3) * p.w * p.h);
    surface.make_current();
    fl_read_image(p.rgb.data(), 0, 0, p.w, p.h);
    return p;
}

// Shows the window (or keeps it shown), takes the latest figures, redraws
// every surface and waits until all of them are on the screen.
void refresh(Phase_window& window) {
    if (!window.shown()) window.show();
    ASSERT_TRUE(gui_driver::wait_until(
        [&] {
            Fl::wait(0.02);
            return gui_driver::window_visible("Phase");
        },
        20));
    zel::ask_update();
    window.update();
    ASSERT_TRUE(gui_driver::wait_until(
        [&] {
            Fl::wait(0.02);
            for (int n = 0; n < 4; ++n)
                if (window.surface(n).damage()) return false;
            return true;
        },
        20));
    Fl::flush();
}

// Per pixel column of the histogram's data rectangle, the pixels in the
// coexistence colour.
std::vector<int> line_pixels_per_column(Phase_window& window) {
    const Pixels p = read_surface(window.histogram());
    const Plot_area a = histogram_area(p.w, p.h, 10);
    std::vector<int> per_column(p.w, 0);
    for (int x = 0; x < p.w; ++x)
        for (int y = a.y; y <= a.y + a.h; ++y) per_column[x] += p.is(x, y, coexistence_colour);
    return per_column;
}

// The columns the coexistence lines must be in, and that nothing else is
// drawn in that colour inside the data rectangle.
void expect_lines_at_the_coexistence_columns(Phase_window& window, double T) {
    const Coexistence c = maxwell_coexistence(T);
    ASSERT_TRUE(c.exists);
    const std::vector<int> per_column = line_pixels_per_column(window);
    const Plot_area a = histogram_area(window.histogram().w(), window.histogram().h(), 10);
    const int vapour = a.column(c.vapour), liquid = a.column(c.liquid);
    for (int x = 0; x < int(per_column.size()); ++x) {
        if (x == vapour || x == liquid) {
            EXPECT_GT(per_column[x], a.h * 7 / 10) << "the line at x = " << x;
        } else {
            EXPECT_EQ(per_column[x], 0) << "x = " << x;
        }
    }
}

std::string joined(const std::vector<Figure_row>& rows) {
    std::string text;
    for (const Figure_row& r : rows)
        text += r.label + " | " + r.measured + " | " + r.reference + " | " + r.deviation + "\n";
    return text;
}

// The deviation in % of the row labelled `label`; NaN when there is none.
double deviation_of(const std::vector<Figure_row>& rows, const std::string& label) {
    for (const Figure_row& r : rows)
        if (r.label == label && r.deviation.ends_with(" %")) return std::atof(r.deviation.c_str());
    return std::nan("");
}

// Liquid in the middle half of the height, vapour around it.
void fill_film(double liquid, double vapour) {
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                ro[node(i, j, k)] = (k > nz0 / 4 && k <= 3 * nz0 / 4) ? liquid : vapour;
}

void fill_uniform(double rho) {
    for (int n = 0; n < nx * ny * nz; ++n) ro[n] = rho;
}

}  // namespace

TEST(PhaseWindow, ShowsOnePhaseAboveCriticalAndTwoPhasesAsTheFluidIs) {
    use_virtual_display();
    test_support::Host_fields fields("nx0 8\nny0 8\nnz0 64\n", 1);
    const Coexistence at_08 = maxwell_coexistence(0.8);
    const struct {
        const char* what;
        double T;
        bool film;
        const char* status;  // a part of the strip's text
    } cases[] = {
        {"one phase", 0.8, false, "one phase"},
        {"above the critical temperature", 1.05, false, "above the critical temperature"},
        {"two phases", 0.8, true, "two phases"},
    };
    Phase_window& window = *test_support::kept<Phase_window>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tem = c.T;
        if (c.film) {
            fill_film(at_08.liquid, at_08.vapour);
        } else {
            fill_uniform(1.0);
        }
        zel::store_shared(it, 500);
        start_phase_history({}, 500);
        refresh(window);
        const Phase_state& s = window.state();
        ASSERT_EQ(s.history.back().step, 500);
        EXPECT_EQ(s.phases.two_phases, c.film);
        EXPECT_NE(std::string(window.canvas.strip.label()).find(c.status), std::string::npos)
            << window.canvas.strip.label();

        const Pixels histogram = read_surface(window.histogram());
        EXPECT_GT(histogram.count(histogram_colour), 20) << "the bars";
        const Pixels diagram = read_surface(window.diagram);
        const std::string rows = joined(figure_rows(s));
        if (c.T < 1) {
            expect_lines_at_the_coexistence_columns(window, c.T);
        } else {
            EXPECT_EQ(histogram.count(coexistence_colour), 0) << "no coexistence above T = 1";
        }
        if (c.film) {
            // The binodal, the two measured points and the peak marks.
            EXPECT_GT(diagram.count(coexistence_colour), 200);
            EXPECT_GT(diagram.count(measured_colour), 10);
            EXPECT_GT(histogram.count(measured_colour), 10);
            EXPECT_LT(std::abs(deviation_of(figure_rows(s), "liquid")), 0.01) << rows;
            EXPECT_LT(std::abs(deviation_of(figure_rows(s), "vapour")), 0.01) << rows;
            // A flat film: two interfaces across the x-y extent.
            EXPECT_DOUBLE_EQ(s.history.back().domain_length, 3.0 * 8 * 8 * 64 / (2 * 8 * 8));
        } else {
            EXPECT_EQ(diagram.count(coexistence_colour), 0) << "the histogram only";
            EXPECT_EQ(histogram.count(measured_colour), 0);
            EXPECT_NE(rows.find(c.status), std::string::npos) << rows;
        }
    }
    window.hide();
    Tem = 0.8;
}

// A resized window lays its four plots out anew and draws the density axis
// across the new width.
TEST(PhaseWindow, ResizedWindowRedrawsItsPlotsToTheNewSize) {
    use_virtual_display();
    test_support::Host_fields fields("nx0 8\nny0 8\nnz0 64\n", 1);
    const Coexistence c = maxwell_coexistence(Tem);
    fill_film(c.liquid, c.vapour);
    start_phase_history({}, 0);
    Phase_window& window = *test_support::kept<Phase_window>();
    EXPECT_EQ(window.w(), Phase_window::default_w);
    EXPECT_EQ(window.h(), Phase_window::default_h);
    for (const auto& [w, h] : {std::pair{720, 560}, std::pair{1040, 780}, std::pair{600, 460}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        window.resize(window.x(), window.y(), w, h);
        refresh(window);
        const Phase_layout l = phase_layout(w, h);
        const Phase_layout::Box boxes[4] = {l.histogram, l.diagram, l.history, l.figures};
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(window.surface(n).x(), boxes[n].x) << n;
            EXPECT_EQ(window.surface(n).y(), boxes[n].y) << n;
            EXPECT_EQ(window.surface(n).w(), boxes[n].w) << n;
            EXPECT_EQ(window.surface(n).h(), boxes[n].h) << n;
        }
        EXPECT_EQ(window.canvas.w(), w);
        EXPECT_EQ(window.canvas.strip.y(), l.strip.y);
        expect_lines_at_the_coexistence_columns(window, Tem);
        EXPECT_GT(read_surface(window.history).count(FL_BLACK), 100) << "axes and L";
    }
    window.hide();
}

TEST(PhaseWindow, ListedInTheManagersViewList) {
    use_virtual_display();
    test_support::Host_fields fields("nx0 4\nny0 4\nnz0 4\n", 1);
    zel::visible_v = false;
    test_support::kept<zel::Zel_window>(300, 300, "main");
    zel::visible_v = true;
    Phase_window& window = *test_support::kept<Phase_window>();
    EXPECT_FALSE(window.shown()) << "built hidden";
    zel::Manager manager(300, 200, "manager");
    std::string entries;
    for (int n = 0; n < manager.view_button.size(); ++n)
        if (const char* text = manager.view_button.text(n)) entries += std::string(text) + "|";
    EXPECT_NE(entries.find("1 Phase"), std::string::npos) << entries;
}

// A flat film 4 x 4 x 128 at T = 0.8 (liquid in the middle quarter),
// started at the coexistence densities with sharp interfaces and run by the
// compute library with the window measuring after every pass: once the
// interfaces have formed (4,000 steps) the window's figures show both
// densities within 0.5 % of the coexistence values.
TEST(PhaseWindow, FlatFilmRunMeetsTheCoexistenceDensities) {
    use_virtual_display();
    const Coexistence c = maxwell_coexistence(0.8);
    const std::string ini = "nx0 4\nny0 4\nnz0 128\nnt 100\nthreads 1\nTem 0.8\nrofon " +
                            std::to_string(c.vapour) + "\nfilm_half_thickness 16\n" +
                            "film_density " + std::to_string(c.liquid) + "\n";
    test_support::Host_fields fields(ini.c_str(), 1);
    NDEVICES(&devcount);
    ASSERT_EQ(devcount, 1);
    set_up();
    INIT(ro, ro2, ux, uy, uz, Temp, tauinv, Tem);
    start_phase_history({}, 0);
    Phase_window& window = *test_support::kept<Phase_window>();
    window.show();
    phase_threads = 1;
    after_pass = measure_phase_figures;
    zel::set_work(ff);
    zel::start();
    const bool ran = gui_driver::wait_until(
        [&] {
            Fl::wait(0.05);
            zel::update();
            return window.state().history.back().step >= 4000;
        },
        60);
    zel::stop();
    after_pass = nullptr;
    refresh(window);
    ASSERT_TRUE(ran) << "step " << it;

    const auto rows = figure_rows(window.state());
    EXPECT_TRUE(window.state().phases.two_phases);
    EXPECT_LT(std::abs(deviation_of(rows, "liquid")), 0.5) << joined(rows);
    EXPECT_LT(std::abs(deviation_of(rows, "vapour")), 0.5) << joined(rows);
    // The figures block drew those rows.
    EXPECT_GT(read_surface(window.figures).count(FL_BLACK), 100);
    window.hide();
}
