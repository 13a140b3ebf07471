// The Phase window on a private Xvfb, in this process: what it shows for a
// fluid of one phase, above the critical temperature and of two phases,
// and for a history from a log, each mark and line checked at the pixel its
// plot's own mapping (app/phase_plots.hpp, app/plot.hpp) puts it; its
// layout after a resize, its entry in the manager's View list, and a flat
// film run by the compute library until the window's figures meet the
// coexistence densities.
//
// Every surface a test reads is also written to its scratch folder as a
// PPM picture (KOVRAT_KEEP_SCRATCH=1 keeps the folder), for a person to
// look at.
// GoogleTest before FLTK: fl_draw.H brings X11's macros (None, ...).
#include <gtest/gtest.h>
// clang-format off
#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/desktop_state.hpp"
#include "app/globals.hpp"
#include "app/phase_figures.hpp"
#include "app/phase_plots.hpp"
#include "app/phase_window.hpp"
#include "app/worker.hpp"
#include "core/gpu_library.hpp"
#include "core/initial_state.hpp"
#include "core/run_figures.hpp"
#include "core/van_der_waals.hpp"
#include "tests/app/run_fields.hpp"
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
        if (x < 0 || y < 0 || x >= w || y >= h) return false;
        unsigned char r, g, b;
        Fl::get_color(c, r, g, b);
        const unsigned char* p = &rgb[3 * (std::size_t(y) * w + x)];
        return p[0] == r && p[1] == g && p[2] == b;
    }
    // Some pixel within `r` of (x, y) (across and down) is of colour c.
    bool near(int x, int y, Fl_Color c, int r) const {
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (is(x + dx, y + dy, c)) return true;
        return false;
    }
    // Pixels of colour c in the rectangle [x0, x1] x [y0, y1].
    int count(Fl_Color c, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) n += is(x, y, c);
        return n;
    }
    int count(Fl_Color c, const Plot_area& a) const {
        return count(c, a.x, a.y, a.x + a.w, a.y + a.h);
    }
};

// The pixels of `surface`, written to `name`.ppm in the current folder too.
Pixels read_surface(zel::Canvas_& surface, const std::string& name) {
    Pixels p;
    p.w = surface.w();
    p.h = surface.h();
    p.rgb.resize(std::size_t(3) * p.w * p.h);
    surface.make_current();
    fl_read_image(p.rgb.data(), 0, 0, p.w, p.h);
    std::ofstream out(name + ".ppm", std::ios::binary);
    out << "P6\n" << p.w << " " << p.h << "\n255\n";
    out.write(reinterpret_cast<const char*>(p.rgb.data()), std::streamsize(p.rgb.size()));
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

// ---- The histogram

// The columns of the histogram's data rectangle that hold a line in the
// coexistence colour across most of its height must be exactly those of
// `densities`; no other column holds a pixel of that colour.
void expect_lines_only_at(const Pixels& p, const std::vector<double>& densities) {
    const Plot_area a = histogram_area(p.w, p.h, 10);
    for (int x = a.x; x <= a.x + a.w; ++x) {
        const int n = p.count(coexistence_colour, x, a.y, x, a.y + a.h);
        const bool wanted = std::any_of(densities.begin(), densities.end(),
                                        [&](double rho) { return a.column(rho) == x; });
        if (wanted) {
            EXPECT_GT(n, a.h * 7 / 10) << "the line at x = " << x;
        } else {
            EXPECT_EQ(n, 0) << "x = " << x;
        }
    }
}

// The bar of the `nodes` nodes at density rho, when the fullest bar holds
// `top`: in the bar colour from the row of `nodes` on the count axis the
// bars use down to the bottom of the data rectangle (but where the text of
// a one-phase fluid crosses it), in the column of rho (or the one left of
// it, where rho lies at its group's upper edge), and not above that row.
void expect_bar(const Pixels& p, double rho, std::int64_t nodes, std::int64_t top) {
    const Plot_area a = histogram_area(p.w, p.h, 10.0 * double(top));
    const int bottom = a.y + a.h - 1;
    int x = a.column(rho);
    if (!p.is(x, bottom, histogram_colour)) --x;
    ASSERT_TRUE(p.is(x, bottom, histogram_colour)) << "no bar at density " << rho;
    const int y = std::max(a.y, a.row(double(nodes)));
    EXPECT_TRUE(p.is(x, y, histogram_colour)) << "the bar at density " << rho << " too low";
    EXPECT_EQ(p.count(histogram_colour, x, a.y, x, y - 1), 0)
        << "the bar at density " << rho << " too high";
    EXPECT_GE(p.count(histogram_colour, x, y, x, bottom), (bottom - y + 1) * 9 / 10)
        << "the bar at density " << rho << " broken";
}

// Bars only near the given densities, along the bottom row.
void expect_bars_only_near(const Pixels& p, const std::vector<double>& densities) {
    const Plot_area a = histogram_area(p.w, p.h, 10);
    for (int x = a.x; x <= a.x + a.w; ++x) {
        if (!p.is(x, a.y + a.h - 1, histogram_colour)) continue;
        EXPECT_TRUE(std::any_of(densities.begin(), densities.end(),
                                [&](double rho) { return std::abs(a.column(rho) - x) <= 4; }))
            << "a bar at x = " << x;
    }
}

// The peak mark (a triangle in the measured colour) right above the bar at
// density rho, and no mark in the data rectangle away from the peaks.
void expect_peak_marks(const Pixels& p, const std::vector<double>& peaks, std::int64_t top) {
    const Plot_area a = histogram_area(p.w, p.h, 10.0 * double(top));
    int near_peaks = 0;
    for (const double rho : peaks) {
        const int x = a.column(rho), y = a.row(double(top));
        const int n = p.count(measured_colour, x - 5, y - 12, x + 5, y - 1);
        EXPECT_GT(n, 0) << "no mark above the peak at " << rho;
        near_peaks += n;
    }
    EXPECT_EQ(p.count(measured_colour, a), near_peaks) << "marks away from the peaks";
}

// ---- The phase diagram

// The binodal through the coexistence densities at several temperatures,
// and not through the spinodal densities inside it; the critical point.
void expect_binodal(const Pixels& p) {
    const Plot_area a = diagram_area(p.w, p.h);
    for (const double T : {0.4, 0.5, 0.6, 0.7, 0.85, 0.9, 0.95}) {
        SCOPED_TRACE(testing::Message() << "T = " << T);
        const Coexistence c = maxwell_coexistence(T), inside = spinodal_densities(T);
        for (const double rho : {c.vapour, c.liquid})
            EXPECT_TRUE(p.near(a.column(rho), a.row(T), coexistence_colour, 1)) << "rho = " << rho;
        for (const double rho : {inside.vapour, inside.liquid})
            EXPECT_FALSE(p.near(a.column(rho), a.row(T), coexistence_colour, 1))
                << "the spinodal's rho = " << rho;
    }
    EXPECT_TRUE(p.is(a.column(1.0), a.row(1.0), FL_BLACK)) << "the critical point";
}

// The measured densities as squares in the measured colour at the pass's T.
void expect_measured_points(const Pixels& p, const Phase_state& s) {
    const Plot_area a = diagram_area(p.w, p.h);
    for (const double rho : {s.phases.vapour, s.phases.liquid}) {
        const int x = a.column(rho), y = a.row(s.T);
        EXPECT_EQ(p.count(measured_colour, x - 2, y - 2, x + 2, y + 2), 25) << "rho = " << rho;
    }
    EXPECT_EQ(p.count(measured_colour, a), 2 * 25) << "other marks";
}

// ---- The figures

// The figures block of `s` drawn on white into an image of w x h pixels.
Pixels drawn_offscreen(const Phase_state& s, int w, int h) {
    Pixels p;
    p.w = w;
    p.h = h;
    p.rgb.resize(std::size_t(3) * w * h);
    const Fl_Offscreen image = fl_create_offscreen(w, h);
    fl_begin_offscreen(image);
    fl_color(FL_WHITE);
    fl_rectf(0, 0, w, h);
    draw_figures_block(s, w, h);
    fl_read_image(p.rgb.data(), 0, 0, w, h);
    fl_end_offscreen();
    fl_delete_offscreen(image);
    return p;
}

// The figures surface shows the table of the state the window holds, pixel
// for pixel, and a table of another step would not pass for it.
void expect_figures_of(Phase_window& window) {
    const Pixels shown = read_surface(window.figures, "figures");
    Phase_state other = window.state();
    other.history.back().step += 20;
    const Pixels own = drawn_offscreen(window.state(), shown.w, shown.h);
    EXPECT_TRUE(shown.rgb == own.rgb) << "the figures surface differs from its state's table";
    EXPECT_FALSE(shown.rgb == drawn_offscreen(other, shown.w, shown.h).rgb)
        << "a table of another step looks the same";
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

// ---- Fields

// An 8 x 8 x 64 lattice: liquid in the middle half of the height (2,048
// nodes), vapour around it (2,048).
constexpr const char* film_lattice = "nx0 8\nny0 8\nnz0 64\n";
constexpr std::int64_t film_phase_nodes = 8 * 8 * 32;

void fill_film(double liquid, double vapour) {
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                ro[node(i, j, k)] = (k > nz0 / 4 && k <= 3 * nz0 / 4) ? liquid : vapour;
}

void fill_uniform(double rho) {
    for (int n = 0; n < nx * ny * nz; ++n) ro[n] = rho;
}

// A film whose phases sit off the coexistence densities at T = 0.8 (1.9327
// and 0.2397), so that the lines, the bars and the marks lie apart.
constexpr double film_liquid = 1.85, film_vapour = 0.30;

// ---- The fluid as it is

struct Fluid_case {
    const char* name;
    double T;
    bool film;           // else uniform at density 1
    const char* status;  // a part of the strip's text
};

void PrintTo(const Fluid_case& c, std::ostream* out) {
    *out << c.name;
}

class PhaseWindowShows : public testing::TestWithParam<Fluid_case> {};

TEST_P(PhaseWindowShows, TheFluidAsItIs) {
    const Fluid_case& c = GetParam();
    use_virtual_display();
    test_support::Run_fields fields(film_lattice, 1);
    Tem = c.T;
    if (c.film) {
        fill_film(film_liquid, film_vapour);
    } else {
        fill_uniform(1.0);
    }
    zel::store_shared(it, 500);
    start_phase_history({}, 500);
    Phase_window& window = *test_support::kept<Phase_window>();
    refresh(window);
    const Phase_state& s = window.state();
    ASSERT_EQ(s.history.back().step, 500);
    EXPECT_EQ(s.phases.two_phases, c.film);
    EXPECT_NE(std::string(window.canvas.strip.label()).find(c.status), std::string::npos)
        << window.canvas.strip.label();
    const std::string rows = joined(figure_rows(s));

    const Pixels histogram = read_surface(window.histogram(), "histogram");
    const Pixels diagram = read_surface(window.diagram, "diagram");
    const Coexistence maxwell = maxwell_coexistence(c.T);
    expect_lines_only_at(histogram, maxwell.exists ? std::vector{maxwell.vapour, maxwell.liquid}
                                                   : std::vector<double>{});
    if (c.film) {
        expect_bar(histogram, film_vapour, film_phase_nodes, film_phase_nodes);
        expect_bar(histogram, film_liquid, film_phase_nodes, film_phase_nodes);
        expect_bars_only_near(histogram, {film_vapour, film_liquid});
        expect_peak_marks(histogram, {s.phases.vapour, s.phases.liquid}, film_phase_nodes);
        expect_binodal(diagram);
        expect_measured_points(diagram, s);
        EXPECT_NEAR(deviation_of(figure_rows(s), "liquid"),
                    100 * (film_liquid / maxwell.liquid - 1), 0.01)
            << rows;
        EXPECT_NEAR(deviation_of(figure_rows(s), "vapour"),
                    100 * (film_vapour / maxwell.vapour - 1), 0.01)
            << rows;
        // A flat film: two interfaces across the x-y extent.
        EXPECT_DOUBLE_EQ(s.history.back().domain_length, 3.0 * 8 * 8 * 64 / (2 * 8 * 8));
    } else {
        expect_bar(histogram, 1.0, 2 * film_phase_nodes, 2 * film_phase_nodes);
        expect_bars_only_near(histogram, {1.0});
        expect_peak_marks(histogram, {}, 2 * film_phase_nodes);
        EXPECT_EQ(diagram.count(coexistence_colour, diagram_area(diagram.w, diagram.h)), 0)
            << "no binodal while the fluid is one phase";
        EXPECT_NE(rows.find(c.status), std::string::npos) << rows;
    }
    expect_figures_of(window);
    window.hide();
    Tem = 0.8;
}

INSTANTIATE_TEST_SUITE_P(Fluids, PhaseWindowShows,
                         testing::Values(Fluid_case{"OnePhase", 0.8, false, "one phase"},
                                         Fluid_case{"AboveTheCriticalTemperature", 1.05, false,
                                                    "above the critical temperature"},
                                         Fluid_case{"TwoPhases", 0.8, true, "two phases"}),
                         [](const testing::TestParamInfo<Fluid_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

// A history continued from a log: every row's L on the L curve and its
// liquid fraction on the fraction's, and its mass change as a mark where
// the lower panel's axes put it, filled for a gain and open for a loss; a
// row of the log that the plot left out would leave its place empty.
TEST(PhaseWindow, HistoryShowsEveryLoggedRowWhereItsFiguresPutIt) {
    use_virtual_display();
    test_support::Run_fields fields(film_lattice, 1);
    fill_film(film_liquid, film_vapour);
    // The log's first mass 1e-8 below the film's, the reference of every
    // row's change; steps a doubling apart (columns well apart), L and the
    // fraction rising, mass changes of both signs over four decades.
    const double mass = film_phase_nodes * (film_liquid + film_vapour) / (1 + 1e-8);
    const double changes[] = {0, 3e-13, -2e-12, 5e-12, -4e-11, 1e-10, -6e-10, 2e-9};
    std::vector<Run_figures> log;
    for (int n = 0; n < 8; ++n) {
        const std::int64_t step = 100 << n;
        const double nan = std::nan("");
        log.push_back({step, 0.0, mass * (1 + changes[n]), 0.3, 1.85, 0.3 + 0.05 * n, 1.85, 0.3,
                       nan, nan, 4.0 * std::cbrt(double(step)), nan});
    }
    // The start of the run (25,600) is measured from the film: L = 96, half
    // liquid, a gain of 1e-8.
    const std::int64_t from = 100 << 8;
    zel::store_shared(it, int(from));
    start_phase_history(log, from);
    Phase_window& window = *test_support::kept<Phase_window>();
    refresh(window);
    const Phase_state& s = window.state();
    ASSERT_EQ(s.history.size(), log.size() + 1);
    const Pixels history = read_surface(window.history, "history");
    const History_areas areas = history_areas(s, history.w, history.h);
    ASSERT_TRUE(areas.any_mass_change);

    for (const Run_figures& row : s.history) {
        SCOPED_TRACE(testing::Message() << "step " << row.step);
        const int x = areas.L.column(double(row.step));
        EXPECT_TRUE(history.near(x, areas.L.row(row.domain_length), FL_BLACK, 1)) << "L";
        EXPECT_TRUE(history.near(x, areas.fraction.row(row.liquid_fraction), fraction_colour, 2))
            << "the liquid fraction";
        const double change = relative_mass_change(s.history, row);
        if (change == 0) continue;  // the first row: its own reference
        const int y = areas.mass.row(std::abs(change));
        EXPECT_TRUE(history.is(x, y, change > 0 ? mass_colour : FL_WHITE)) << "the mark's fill";
        EXPECT_GT(history.count(mass_colour, x - 2, y - 2, x + 2, y + 2), 0) << "the mark's edge";
    }
    // No marks but the rows' (eight filled or open circles of the colour).
    int marks = 0;
    for (const Run_figures& row : s.history) {
        const double change = relative_mass_change(s.history, row);
        if (change == 0) continue;
        const int x = areas.mass.column(double(row.step)), y = areas.mass.row(std::abs(change));
        marks += history.count(mass_colour, x - 2, y - 2, x + 2, y + 2);
    }
    EXPECT_EQ(history.count(mass_colour, areas.mass), marks) << "marks where no row is";
    window.hide();
}

// A resized window lays its four plots out anew and draws its axes across
// the new size: the coexistence lines, the bars and the binodal where the
// new mappings put them.
TEST(PhaseWindow, ResizedWindowRedrawsItsPlotsToTheNewSize) {
    use_virtual_display();
    test_support::Run_fields fields(film_lattice, 1);
    const Coexistence c = maxwell_coexistence(Tem);
    fill_film(film_liquid, film_vapour);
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
        const Pixels histogram = read_surface(window.histogram(), "histogram");
        expect_lines_only_at(histogram, {c.vapour, c.liquid});
        expect_bar(histogram, film_liquid, film_phase_nodes, film_phase_nodes);
        expect_binodal(read_surface(window.diagram, "diagram"));
    }
    window.hide();
}

TEST(PhaseWindow, ListedInTheManagersViewList) {
    use_virtual_display();
    test_support::Run_fields fields("nx0 4\nny0 4\nnz0 4\n", 1);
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
// densities within 0.5 % of the coexistence values, and its plots show
// them.
TEST(PhaseWindow, FlatFilmRunMeetsTheCoexistenceDensities) {
    use_virtual_display();
    const Coexistence c = maxwell_coexistence(0.8);
    const std::string ini = "nx0 4\nny0 4\nnz0 128\nnt 100\nthreads 1\nTem 0.8\nrofon " +
                            std::to_string(c.vapour) + "\nfilm_half_thickness 16\n" +
                            "film_density " + std::to_string(c.liquid) + "\n";
    test_support::Run_fields fields(ini.c_str(), 1);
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

    const Phase_state& s = window.state();
    const auto rows = figure_rows(s);
    EXPECT_TRUE(s.phases.two_phases);
    EXPECT_LT(std::abs(deviation_of(rows, "liquid")), 0.5) << joined(rows);
    EXPECT_LT(std::abs(deviation_of(rows, "vapour")), 0.5) << joined(rows);
    expect_lines_only_at(read_surface(window.histogram(), "histogram"), {c.vapour, c.liquid});
    const Pixels diagram = read_surface(window.diagram, "diagram");
    expect_binodal(diagram);
    expect_measured_points(diagram, s);
    expect_figures_of(window);
    window.hide();
}
