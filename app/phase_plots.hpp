// The four blocks of the Phase window, each drawn into the surface being
// drawn (w × h pixels, origin top left) from the GUI thread's copy of the
// figures. FLTK drawing only; GUI thread only.
//
//   histogram  the interior densities on a log count axis over the fixed
//              density axis 0..2.6, the van der Waals coexistence densities
//              at the pass's T as vertical lines, the measured peaks marked
//   diagram    binodal and spinodal in the density-temperature plane, the
//              critical point, the pass's T, the measured bulk densities
//   history    L = 3V/A and the liquid fraction against the step (log-log
//              for L), the relative mass change on a log axis of its own
//   figures    the figures as a table of text
//
// Until the first pass has been measured each block says so; while the
// fluid is one phase every block but the histogram only says "one phase"
// (and, at T >= 1, that T is above the critical temperature).
#pragma once

#include <FL/Enumerations.H>

#include <string>
#include <vector>

#include "app/phase_figures.hpp"
#include "app/plot.hpp"

// Colours, distinct in grey too (dark, mid, light) and by line style.
inline constexpr Fl_Color coexistence_colour = 0xAA000000;  // dark red, solid lines
inline constexpr Fl_Color histogram_colour = 0xA0B9E100;    // light blue bars
inline constexpr Fl_Color measured_colour = 0xFFAA0000;     // orange marks, black edge
inline constexpr Fl_Color spinodal_colour = 0x5A5A5A00;     // dark grey, dashed
inline constexpr Fl_Color temperature_colour = 0x005AC800;  // blue, dotted
inline constexpr Fl_Color fraction_colour = 0x005AC800;     // blue, dashed
inline constexpr Fl_Color mass_colour = 0x00780000;         // dark green marks
inline constexpr Fl_Color speed_colour = 0xB4329600;        // purple line

// The data rectangle of the histogram on a surface of w × h pixels, with a
// count axis reaching up to `count_top`. Its x mapping (density 0 to 2.6)
// depends on w only. The bars are drawn against the axis whose top is ten
// times the fullest bar.
Plot_area histogram_area(int w, int h, double count_top);

// The data rectangle of the phase diagram: density 0 to 2.6 across, T from
// 0.3 to 1.05 up.
Plot_area diagram_area(int w, int h);

// The history block's two panels for the rows of `s`: above, L against the
// step (both log) and the liquid fraction on the same step axis (linear,
// 0 to 1); below, |relative mass change| against the step, in surface
// coordinates. `any_mass_change` is false when no row's change is finite
// and non-zero (the lower panel then says so and draws no mark).
struct History_areas {
    Plot_area L, fraction, mass;
    // u_max on the lower panel's own log scale (right axis).
    Plot_area speed;
    bool any_mass_change, any_speed;
};
History_areas history_areas(const Phase_state& s, int w, int h);

void draw_histogram_block(const Phase_state& s, int w, int h);
void draw_diagram_block(const Phase_state& s, int w, int h);
void draw_history_block(const Phase_state& s, int w, int h);
void draw_figures_block(const Phase_state& s, int w, int h);

// The table the figures block shows: label, measured value, coexistence
// value, relative deviation ("+0.018 %"); empty cells where there is none.
struct Figure_row {
    std::string label, measured, reference, deviation;
};
std::vector<Figure_row> figure_rows(const Phase_state& s);

// One line on the state of the fluid for the window's strip: the step and
// whether it is one phase, two phases, or above the critical temperature.
std::string phase_status(const Phase_state& s);
