/*
 * Turns one Phase_state into FLTK drawing calls and into text. Each block first builds a
 * Plot_area, which maps data values to pixel columns and rows, then draws axes, curves, marks and
 * legend through it, and falls back to a short centred text when the state has nothing to plot.
 * The area functions are separate from the drawing so that the same mapping can be had without
 * painting. Text comes from figure_rows and phase_status, which read the last history row. The
 * state is only read; what stays between calls is the binodal and spinodal curves, computed on
 * first use. FLTK's colour, font, line style and clip are global, so the order of the calls
 * matters throughout.
 */
#include "app/phase_plots.hpp"

#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

#include "core/van_der_waals.hpp"

namespace {

constexpr double rho_top = 2.6;                 // the fixed density axis: 0 to 2.6
constexpr double T_bottom = 0.3, T_top = 1.05;  // the phase diagram's temperatures
constexpr double critical = 1.0;                // critical density and temperature (reduced)
constexpr int bar_pixels = 2;                   // narrowest histogram bar
constexpr int legend_line = 13;                 // rows of a legend
constexpr int title_room = 20;                  // the title's line above the legends

// Tests the history as well as the generation because figure_rows and phase_status call
// history.back() after this check, which is undefined on an empty vector.
bool measured(const Phase_state& s) {
    return s.generation > 0 && !s.history.empty();
}

// T exactly 1 counts as above: the two densities merge at the critical point, so nothing is left
// to separate.
bool above_critical(const Phase_state& s) {
    return s.T >= critical;
}

// The format must consume exactly one double. A NaN or infinity replaces the whole text with "-",
// including any words in the format, so "n = %.3f" gives "-" and not "n = -". Results longer than
// 63 characters are cut.
std::string formatted(const char* format, double v) {
    if (!std::isfinite(v)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// One entry of a legend: a small sample of the mark or line, then a text.
struct Legend_entry {
    std::string text;
    // Here x is the left edge of the sample, which has about 16 pixels before the text begins at x
    // + 20.
    std::function<void(int x, int y)> sample;  // centred vertically on y
};

// Legend entries in a row from (x, baseline y), as many as fit in width;
// the rest go on further rows below.
void legend_row(int x, int y, int width, const std::vector<Legend_entry>& entries) {
    fl_font(plot_font, plot_font_size);
    int at = x;
    for (const Legend_entry& e : entries) {
        const int need = 22 + static_cast<int>(fl_width(e.text.c_str()));
        // The test at > x keeps the first entry of a row where it is even when it is wider than
        // the whole row; without it such an entry would leave an empty row above itself. The 12
        // pixels between entries are not part of need, so an entry that ends exactly at the right
        // edge still fits.
        if (at > x && at + need > x + width) {
            at = x;
            y += legend_line;
        }
        // The baseline lies below the middle of the letters, so the sample is raised 4 pixels to
        // sit beside them.
        e.sample(at, y - 4);
        plot_text(e.text, at + 20, y);
        at += need + 12;
    }
}

void line_sample(int x, int y, Fl_Color colour, int style, int width) {
    fl_color(colour);
    fl_line_style(style, width);
    fl_xyline(x, y, x + 16);
    // The line style is global in FLTK and would otherwise carry over into whatever is drawn next.
    fl_line_style(0);
}

// The text of a block that shows no plot: what is missing.
std::string absent_text(const Phase_state& s) {
    // The order matters: before the first measurement T is still 0 and two_phases false, which
    // would read as "one phase". The last case is a fluid below the critical temperature in which
    // the measurement found no two phases.
    if (!measured(s)) return "waiting for the first pass";
    if (above_critical(s)) return "one phase: T above the critical temperature";
    return "one phase";
}

}  // namespace

Plot_area histogram_area(int w, int h, double count_top) {
    Plot_margins m;
    m.top = title_room + legend_line + 4;
    // A log axis cannot start at 0. Starting at 0.5 gives a bar of a single node a visible height,
    // and the floor of 10 keeps the axis valid when every count is 0.
    return plot_area(w, h, {0.0, rho_top, false}, {0.5, std::max(count_top, 10.0), true}, m);
}

void draw_histogram_block(const Phase_state& s, int w, int h) {
    const Density_histogram& hist = s.histogram;
    // Only the width of this first area is used, to group the bins; the count axis can be fixed
    // only once the groups have been summed.
    const Plot_area frame = histogram_area(w, h, 10);
    // Fine bins grouped so that a bar is at least bar_pixels wide.
    const int group = std::max(
        1, static_cast<int>(std::ceil(Density_histogram::bins * bar_pixels / double(frame.w))));
    // Rounded up so that leftover bins get a group of their own. If there were 1000 bins on 300
    // pixels, group would be 7 and groups 143, the last one holding 6 bins.
    const int groups = (Density_histogram::bins + group - 1) / group;
    std::vector<std::int64_t> counts(groups, 0);
    std::int64_t top = 0;
    if (measured(s)) {
        for (int b = 0; b < Density_histogram::bins; ++b) counts[b / group] += hist.count[b];
        top = *std::max_element(counts.begin(), counts.end());
    }
    // A decade of room above the fullest bar for the peak marks.
    const Plot_area a = histogram_area(w, h, 10.0 * double(top));
    plot_title(a, "density histogram");
    draw_axes(a, "density", "nodes");
    // Checked after the axes are drawn, so the empty plot keeps its frame of reference while it
    // waits.
    if (!measured(s)) {
        centred_text(a, absent_text(s));
        return;
    }

    fl_color(histogram_colour);
    const int bottom = a.y + a.h;
    for (int g = 0; g < groups; ++g) {
        // Zero has no position on a log axis.
        if (counts[g] == 0) continue;
        // The right edge of a bar is computed from the same density as the left edge of the next,
        // so neighbouring bars meet without gaps or overlap. For the last, possibly partial group
        // the edge is held at the end of the bins.
        const int x0 = a.column(Density_histogram::bin_low(g * group));
        const int x1 = a.column(
            Density_histogram::bin_low(std::min((g + 1) * group, Density_histogram::bins)));
        const int y = std::max(a.y, a.row(double(counts[g])));
        fl_rectf(x0, y, std::max(1, x1 - x0), bottom - y);
    }
    // The frame goes on after the bars, which can paint over its left edge. The extra pixel takes
    // in the column and row at the far ends of the axes.
    fl_color(FL_BLACK);
    fl_rect(a.x, a.y, a.w + 1, a.h + 1);

    // Depends on the temperature alone, so the theoretical densities are shown even while the
    // measurement still finds one phase.
    const Coexistence maxwell = maxwell_coexistence(s.T);
    if (maxwell.exists) {
        fl_color(coexistence_colour);
        vertical_line(a, maxwell.vapour);
        vertical_line(a, maxwell.liquid);
    }
    if (s.phases.two_phases) {
        for (const double rho : {s.phases.vapour, s.phases.liquid}) {
            // Finds the bar the peak stands on, so that the mark can sit 6 pixels above it. The
            // clamp keeps a density beyond the axis from indexing outside counts; b / group then
            // gives the same group as the summing loop.
            const int b = std::clamp(static_cast<int>(rho * Density_histogram::bins_per_unit), 0,
                                     Density_histogram::bins - 1);
            const int y = std::max(a.y + 6, a.row(double(counts[b / group])) - 6);
            mark_triangle_down(a.column(rho), y, 5, measured_colour, FL_BLACK);
        }
    }

    std::vector<Legend_entry> entries;
    // The legend repeats the conditions under which the lines and marks were drawn, so it names
    // only what is on the plot.
    if (maxwell.exists)
        entries.push_back({formatted("coexistence at T = %.3f", s.T), [](int x, int y) {
                               line_sample(x, y, coexistence_colour, FL_SOLID, 1);
                           }});
    if (s.phases.two_phases)
        entries.push_back({"measured peaks", [](int x, int y) {
                               mark_triangle_down(x + 8, y, 4, measured_colour, FL_BLACK);
                           }});
    legend_row(a.x, title_room + legend_line - 2, a.w, entries);
    if (!s.phases.two_phases) centred_text(a, absent_text(s));
    // These nodes are in no bar, so their number is written out; otherwise the bars would seem to
    // account for the whole fluid.
    const std::int64_t outside = hist.below + hist.above + hist.nonfinite;
    if (outside > 0)
        plot_text(std::to_string(outside) + " nodes off the axis", a.x + 4, a.y + legend_line);
}

namespace {

// The binodal from T_bottom up to the critical point and down again:
// (vapour, T) rising, then (liquid, T) falling. Computed once.
const std::vector<std::pair<double, double>>& binodal() {
    // The curve is in reduced units and does not depend on the state, so one computation serves
    // every redraw.
    static const std::vector<std::pair<double, double>> points = [] {
        std::vector<std::pair<double, double>> left, right;
        constexpr int samples = 160;
        for (int n = 0; n < samples; ++n) {
            // Denser towards the critical point, where the curve turns.
            const double u = 1.0 - double(n) / samples;
            // The square does the crowding: n = 0 gives T = 0.3, n = 80 (u = 0.5) already 0.825,
            // and n = 159 about 0.99997. T = 1 itself is not sampled but added below.
            const double T = critical - (critical - T_bottom) * u * u;
            const Coexistence c = maxwell_coexistence(T);
            // Both branches skip the same temperature, so they keep matching points.
            if (!c.exists) continue;
            left.emplace_back(c.vapour, T);
            right.emplace_back(c.liquid, T);
        }
        left.emplace_back(critical, critical);
        // The liquid branch was collected with T rising and is appended in reverse, so that the
        // line goes on downwards from the critical point instead of jumping back to T_bottom.
        left.insert(left.end(), right.rbegin(), right.rend());
        return left;
    }();
    return points;
}

const std::vector<std::pair<double, double>>& spinodal() {
    static const std::vector<std::pair<double, double>> points = [] {
        std::vector<std::pair<double, double>> p;
        for (int n = 0; n <= 260; ++n) {
            // Steps of 0.01 in density, computed from n so that rounding does not build up and the
            // last point is exactly at the end of the axis. Temperatures outside the diagram are
            // kept; the clip in draw_diagram_block cuts them off.
            const double rho = rho_top * n / 260;
            p.emplace_back(rho, spinodal_temperature(rho));
        }
        return p;
    }();
    return points;
}

}  // namespace

Plot_area diagram_area(int w, int h) {
    Plot_margins m;
    // Room for two legend rows, since the five entries may wrap in a narrow window.
    m.top = title_room + 2 * legend_line + 4;
    return plot_area(w, h, {0.0, rho_top, false}, {T_bottom, T_top, false}, m);
}

void draw_diagram_block(const Phase_state& s, int w, int h) {
    const Plot_area a = diagram_area(w, h);
    plot_title(a, "phase diagram");
    draw_axes(a, "density", "T");
    if (!measured(s) || !s.phases.two_phases) {
        centred_text(a, absent_text(s));
        return;
    }
    // Pushed after the early return above, so that each push meets its pop.
    fl_push_clip(a.x, a.y, a.w + 1, a.h + 1);
    fl_color(spinodal_colour);
    fl_line_style(FL_DASH, 1);
    polyline(a, spinodal());
    fl_color(coexistence_colour);
    fl_line_style(FL_SOLID, 2);
    polyline(a, binodal());
    fl_color(temperature_colour);
    fl_line_style(FL_DOT, 1);
    horizontal_line(a, s.T);
    fl_line_style(0);
    mark_circle(a.column(critical), a.row(critical), 3, FL_BLACK, FL_BLACK);
    // Both squares lie at the pass's temperature, so their horizontal distance from the binodal is
    // the error in density. They come last and stay visible over the curves.
    for (const double rho : {s.phases.vapour, s.phases.liquid})
        mark_square(a.column(rho), a.row(s.T), 3, measured_colour, FL_BLACK);
    fl_pop_clip();

    // The legend lies above the plot frame and would be cut away if it were drawn before the clip
    // is popped.
    legend_row(
        a.x + 16, title_room + legend_line - 2, a.w - 16,
        {{"binodal", [](int x, int y) { line_sample(x, y, coexistence_colour, FL_SOLID, 2); }},
         {"spinodal", [](int x, int y) { line_sample(x, y, spinodal_colour, FL_DASH, 1); }},
         {formatted("T = %.3f", s.T),
          [](int x, int y) { line_sample(x, y, temperature_colour, FL_DOT, 1); }},
         {"measured", [](int x, int y) { mark_square(x + 8, y, 3, measured_colour, FL_BLACK); }},
         {"critical point", [](int x, int y) { mark_circle(x + 8, y, 3, FL_BLACK, FL_BLACK); }}});
}

namespace {

// Positive finite extremes of `value` over the rows; false when none.
template <class Value>
bool positive_range(const std::vector<Run_figures>& rows, Value value, double& lo, double& hi) {
    lo = INFINITY;
    hi = 0;
    for (const Run_figures& r : rows) {
        const double v = value(r);
        // The ranges serve log axes, so zeros, negative values and NaN (a row without that figure)
        // must not enter them.
        if (std::isfinite(v) && v > 0) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    return hi > 0;
}

// The series' points, one per pixel column of the x axis (the last row
// that falls in it), so that long histories cost what the plot is wide.
template <class Value>
std::vector<std::pair<double, double>> series(const Plot_area& a,
                                              const std::vector<Run_figures>& rows, Value value) {
    std::vector<std::pair<double, double>> points;
    int last_column = -1;
    for (const Run_figures& r : rows) {
        // Step 0 has no place on a log axis. A starting row at step 0 is therefore not plotted,
        // though it still serves as the reference of the mass change.
        if (r.step <= 0) continue;
        const double x = double(r.step);
        const int column = a.column(x);
        const std::pair<double, double> p{x, value(r)};
        // If steps 1000, 1001 and 1002 fall in one column, only 1002 is left. This works because
        // the rows are in step order, so equal columns are adjacent.
        if (column == last_column && !points.empty()) {
            points.back() = p;
        } else {
            points.push_back(p);
        }
        last_column = column;
    }
    return points;
}

}  // namespace

History_areas history_areas(const Phase_state& s, int w, int h) {
    const auto& rows = s.history;
    double step_lo = 1, step_hi = 10;
    positive_range(
        rows, [](const Run_figures& r) { return double(r.step); }, step_lo, step_hi);
    // Gives the axis a span when the steps are equal or close: a single row at step 100 yields an
    // axis from about 67 to 150.
    if (step_hi < step_lo * 2) {
        step_lo /= 1.5;
        step_hi *= 1.5;
    }
    const Plot_axis steps{step_lo, step_hi, true};

    // Upper panel: L (log, left axis) and the liquid fraction (right axis).
    const int split = h / 2;
    double L_lo = 1, L_hi = 10;
    positive_range(
        rows, [](const Run_figures& r) { return r.domain_length; }, L_lo, L_hi);
    // The margin also keeps the axis from having zero length: a constant L of 8 gives 6.4 to 10.
    const Plot_axis L_axis{L_lo / 1.25, L_hi * 1.25, true};
    Plot_margins upper_margins;
    // Must equal the right margin of the lower panel, so that a step has the same column in both
    // and the panels can be read together.
    upper_margins.right = 40;
    upper_margins.top = title_room + legend_line + 4;
    upper_margins.bottom = 4;
    History_areas areas;
    areas.L = plot_area(w, split, steps, L_axis, upper_margins);
    // Shares the rectangle and the step axis with L; only the vertical axis differs. That is why
    // draw_history_block may thin the fraction's points by the columns of the L area.
    areas.fraction = areas.L;
    areas.fraction.ay = {0.0, 1.0, false};

    // Lower panel: |relative mass change| on a log axis.
    double m_lo = 1e-16, m_hi = 1e-15;
    // The first row is its own reference and has a change of 0, so it does not count; a history of
    // one row gives false.
    areas.any_mass_change = positive_range(
        rows, [&](const Run_figures& r) { return std::abs(relative_mass_change(rows, r)); }, m_lo,
        m_hi);
    // Widens a narrow range to at least two decades. A single change of 3e-14 gives 3e-15 to
    // 3e-13, and the factor of 2 at each end then makes it 1.5e-15 to 6e-13.
    if (areas.any_mass_change && m_hi < m_lo * 100) {
        m_lo /= 10;
        m_hi *= 10;
    }
    Plot_margins lower_margins;
    lower_margins.right = 40;
    lower_margins.top = 18;
    areas.mass = plot_area(w, h - split, steps, {m_lo / 2, m_hi * 2, true}, lower_margins);
    // plot_area lays the panel out from the top of its own surface; this moves it below the upper
    // panel.
    areas.mass.y += split;

    // u_max, on a log scale of its own over the same steps.
    double u_lo = 1e-6, u_hi = 1e-5;
    areas.any_speed = positive_range(
        rows, [](const Run_figures& r) { return r.u_max; }, u_lo, u_hi);
    if (areas.any_speed && u_hi < u_lo * 10) {
        u_lo /= 3;
        u_hi *= 3;
    }
    // Copied after the shift by split, so that the speed curve lands in the lower panel too.
    areas.speed = areas.mass;
    areas.speed.ay = {u_lo / 1.25, u_hi * 1.25, true};
    return areas;
}

void draw_history_block(const Phase_state& s, int w, int h) {
    const auto& rows = s.history;
    const History_areas areas = history_areas(s, w, h);
    const Plot_area& up = areas.L;
    plot_title(up, "history");
    // The latest pass decides: once it is one phase the curves disappear, even if earlier rows had
    // two phases.
    if (!measured(s) || !s.phases.two_phases) {
        draw_axes(up, "", "L", true, false);
        centred_text(up, absent_text(s));
        return;
    }
    draw_axes(up, "", "", true, false);
    draw_right_axis(up, areas.fraction.ay, "liquid", fraction_colour);
    fl_push_clip(up.x, up.y, up.w + 1, up.h + 1);
    fl_color(fraction_colour);
    fl_line_style(FL_DASH, 1);
    polyline(areas.fraction,
             series(up, rows, [](const Run_figures& r) { return r.liquid_fraction; }));
    fl_line_style(FL_SOLID, 2);
    fl_color(FL_BLACK);
    const auto L_points = series(up, rows, [](const Run_figures& r) { return r.domain_length; });
    polyline(up, L_points);
    fl_line_style(0);
    fl_pop_clip();
    legend_row(up.x, title_room + legend_line - 2, up.w,
               {{"L = 3V/A", [](int x, int y) { line_sample(x, y, FL_BLACK, FL_SOLID, 2); }},
                {"liquid fraction (right axis)",
                 [](int x, int y) { line_sample(x, y, fraction_colour, FL_DASH, 1); }}});

    // Lower panel: filled marks for a gain, open ones for a loss; exact
    // zeros are not drawn.
    const auto change = [&](const Run_figures& r) { return relative_mass_change(rows, r); };
    const Plot_area& low = areas.mass;
    draw_axes(low, "step", "|mass change| / mass at start (filled: gain, open: loss)");
    if (areas.any_speed) {
        // The largest speed, a line on the right-hand scale.
        draw_right_axis(low, areas.speed.ay, "u_max", speed_colour);
        fl_push_clip(low.x, low.y, low.w + 1, low.h + 1);
        fl_color(speed_colour);
        fl_line_style(FL_SOLID, 1);
        polyline(areas.speed, series(low, rows, [](const Run_figures& r) { return r.u_max; }));
        fl_line_style(0);
        fl_pop_clip();
    }
    // Tested after the speed curve, which is thus shown even when there is no mass change to mark.
    if (!areas.any_mass_change) {
        plot_text("mass unchanged (exactly)", low.x + 8, low.y + low.h / 2 + 4, mass_colour);
        return;
    }
    fl_push_clip(low.x, low.y, low.w + 1, low.h + 1);
    // The series keeps the sign of the change. Its absolute value gives the height and its sign
    // the fill, so a change of -2e-13 is an open circle at 2e-13.
    for (const auto& [x, v] : series(low, rows, change)) {
        if (!std::isfinite(v) || v == 0) continue;
        const int px = low.column(x), py = low.row(std::abs(v));
        if (v > 0) {
            mark_circle(px, py, 2, mass_colour, mass_colour);
        } else {
            mark_circle(px, py, 2, FL_WHITE, mass_colour);
        }
    }
    fl_pop_clip();
}

std::vector<Figure_row> figure_rows(const Phase_state& s) {
    std::vector<Figure_row> rows;
    if (!measured(s)) {
        rows.push_back({"waiting for the first pass", "", "", ""});
        return rows;
    }
    const Run_figures& now = s.history.back();
    rows.push_back({"step", std::to_string(now.step), "", ""});
    rows.push_back({"MLUPS, last pass", formatted("%.1f", now.mlups), "", ""});
    rows.push_back({"T", formatted("%.4f", s.T), "", ""});
    if (!s.phases.two_phases) {
        rows.push_back({absent_text(s), "", "", ""});
        rows.push_back({"density range", formatted("%.5f", now.rho_min),
                        formatted("to %.5f", now.rho_max), ""});
    } else {
        rows.push_back({"density", "measured", "Maxwell", "deviation"});
        // Relative to the Maxwell value: 1.5003 measured against 1.5 gives "+0.020 %". A reference
        // of 0 or NaN makes the quotient non-finite, and the cell shows "-".
        const auto deviation = [](double measured, double reference) {
            return formatted("%+.3f %%", 100.0 * (measured - reference) / reference);
        };
        rows.push_back({"liquid", formatted("%.5f", now.rho_liquid),
                        formatted("%.5f", now.maxwell_liquid),
                        deviation(now.rho_liquid, now.maxwell_liquid)});
        rows.push_back({"vapour", formatted("%.5f", now.rho_vapour),
                        formatted("%.5f", now.maxwell_vapour),
                        deviation(now.rho_vapour, now.maxwell_vapour)});
        rows.push_back({"L = 3V/A", formatted("%.3f", now.domain_length), "", ""});
        // Shows "-" as long as coarsening_exponent returns NaN, as it does early in a run with too
        // few rows to fit.
        rows.push_back({"L ~ step^n, last decade",
                        formatted("n = %.3f", coarsening_exponent(s.history)), "", ""});
        rows.push_back({"liquid fraction", formatted("%.4f", now.liquid_fraction), "", ""});
    }
    rows.push_back({"mass change / mass at start",
                    formatted("%.3e", relative_mass_change(s.history, now)), "", ""});
    rows.push_back({"u_max, largest speed",
                    std::isfinite(now.u_max) ? formatted("%.3e", now.u_max) : "-", "", ""});
    return rows;
}

void draw_figures_block(const Phase_state& s, int w, int h) {
    fl_font(FL_HELVETICA_BOLD, plot_font_size + 1);
    fl_color(FL_BLACK);
    fl_draw("figures", 10, 16);
    fl_font(plot_font, plot_font_size);
    // Needs the font set just before, since fl_height measures the current one. The 11 is the
    // number of rows figure_rows gives for two phases, so a change there belongs here too. A
    // height of 250 gives lines of 20 pixels and 300 the cap of 22; in a low window the font's
    // height wins, and the table runs off the bottom rather than overlapping itself.
    const int line = std::max(fl_height() + 3, std::min(22, (h - 30) / 11));
    // Columns: label, measured, coexistence, deviation.
    const int c1 = w * 38 / 100, c2 = w * 59 / 100, c3 = w * 79 / 100;
    int y = 16 + line + 4;
    for (const Figure_row& r : figure_rows(s)) {
        fl_color(FL_BLACK);
        fl_draw(r.label.c_str(), 10, y);
        // A long label pushes its value to the right.
        const int x1 = std::max(c1, 10 + static_cast<int>(fl_width(r.label.c_str())) + 8);
        // Only this column gives way to the label; the other two stay put so that they line up
        // from row to row.
        fl_draw(r.measured.c_str(), x1, y);
        fl_draw(r.reference.c_str(), c2, y);
        fl_draw(r.deviation.c_str(), c3, y);
        y += line;
    }
}

std::string phase_status(const Phase_state& s) {
    if (!measured(s)) return "waiting for the first pass";
    const Run_figures& now = s.history.back();
    // Builds a line such as "step 1200, T = 0.850: two phases, liquid 1.8071, vapour 0.3197".
    std::string text = "step " + std::to_string(now.step) + formatted(", T = %.3f: ", s.T);
    if (s.phases.two_phases) {
        text += formatted("two phases, liquid %.4f", now.rho_liquid);
        text += formatted(", vapour %.4f", now.rho_vapour);
    } else {
        text += above_critical(s) ? "one phase (T above the critical temperature 1)" : "one phase";
    }
    return text;
}
