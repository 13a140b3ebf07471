// Small data plots drawn with FLTK's own drawing (fl_line, fl_rectf,
// fl_draw): a plot area of a surface, its axes with ticks and labels, and
// marks. Everything here draws into the current FLTK drawing context, so it
// runs on the GUI thread inside a surface's draw.
//
// Pixel coordinates are those of the surface being drawn (origin top left,
// y downwards); data y grows upwards.
#pragma once

#include <FL/Enumerations.H>

#include <string>
#include <utility>
#include <vector>

// One axis of a plot: the data range shown and whether it is logarithmic
// (then lo and hi must be positive).
struct Plot_axis {
    double lo, hi;
    bool log;
    // Where v lies along the axis, 0 at lo and 1 at hi (outside for values
    // beyond; not a number for v <= 0 on a log axis).
    double fraction(double v) const;
};

// The data rectangle of a plot in surface pixels: left x, top y, width,
// height; data (ax.lo, ay.lo) lies at the bottom-left corner (x, y + h).
struct Plot_area {
    int x, y, w, h;
    Plot_axis ax, ay;
    double px(double v) const;  // pixel x of data x, unrounded
    double py(double v) const;  // pixel y of data y, unrounded
    // The pixel column data x is drawn in: floor(px(v)).
    int column(double v) const;
    int row(double v) const;  // floor(py(v))
};

// The font every plot uses for its labels and texts.
inline constexpr Fl_Font plot_font = FL_HELVETICA;
inline constexpr int plot_font_size = 11;

// Margins around a plot's data rectangle inside its surface, in pixels:
// room for the tick labels and the axis titles.
struct Plot_margins {
    int left = 48, right = 12, top = 20, bottom = 32;
};
// The data rectangle of a surface of w × h pixels with those margins.
Plot_area plot_area(int w, int h, const Plot_axis& ax, const Plot_axis& ay,
                    const Plot_margins& m = {});

// Tick values of an axis: on a linear axis the multiples of 1, 2 or 5 × a
// power of ten that give about `wanted` ticks; on a log axis the powers of
// ten inside the range (every second, fifth, ... when there are many), or
// 1, 2 and 5 times them when the range holds fewer than two.
// Returns them ascending (none for an empty or unusable range); `step`
// receives the linear spacing (0 for log).
int axis_ticks(const Plot_axis& a, int wanted, double* ticks, int max_ticks, double* step);

// A tick label: "0.5", "2", "1e-12", "100".
std::string tick_label(double v, double step, bool log);

// The frame of the data rectangle, the ticks and labels of the x axis
// (bottom; its labels and title only with `x_labels`) and the y axis
// (left), and the axis titles (x at the bottom right, y above the axis).
// Grid lines in light grey at every tick when `grid`.
void draw_axes(const Plot_area& a, const char* x_title, const char* y_title, bool grid = true,
               bool x_labels = true);
// A second y axis at the right edge of the rectangle, for `ay` of its own,
// ticks and labels in `colour`, its title above the right end.
void draw_right_axis(const Plot_area& a, const Plot_axis& ay, const char* title, Fl_Color colour);

// A vertical line across the data rectangle at data x, in the current line
// style; nothing when x lies outside the axis.
void vertical_line(const Plot_area& a, double x);
// A horizontal line across the data rectangle at data y.
void horizontal_line(const Plot_area& a, double y);

// Marks centred on a pixel, `r` pixels from the centre to the edge.
void mark_circle(int x, int y, int r, Fl_Color fill, Fl_Color edge);
void mark_square(int x, int y, int r, Fl_Color fill, Fl_Color edge);
void mark_triangle_down(int x, int y, int r, Fl_Color fill, Fl_Color edge);

// Text in the plot font, left-aligned at (x, baseline y).
void plot_text(const std::string& text, int x, int y, Fl_Color colour = FL_BLACK);
// Text centred on the data rectangle.
void centred_text(const Plot_area& a, const std::string& text, Fl_Color colour = FL_BLACK);
// The plot's title, centred over the data rectangle, on the given baseline.
void plot_title(const Plot_area& a, const std::string& text, int baseline = 14);

// A polyline through data points (x, y), broken at a point that is not
// finite (or not positive on a log axis), clipped to the data rectangle, in
// the current colour and line style.
void polyline(const Plot_area& a, const std::vector<std::pair<double, double>>& points);
// One segment between two data points, clipped likewise.
void line_segment(const Plot_area& a, double x0, double y0, double x1, double y1);
