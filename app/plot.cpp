#include "app/plot.hpp"

#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr Fl_Color grid_colour = 0xE0E0E000;  // light grey, RGB form
constexpr int tick_length = 4;

bool on_axis(const Plot_axis& a, double v) {
    if (!std::isfinite(v) || (a.log && v <= 0)) return false;
    const double f = a.fraction(v);
    return f >= -1e-9 && f <= 1 + 1e-9;
}

// Liang–Barsky: clips the pixel segment to the rectangle; false when
// nothing is left.
bool clip(const Plot_area& a, double& x0, double& y0, double& x1, double& y1) {
    const double left = a.x, right = a.x + a.w, top = a.y, bottom = a.y + a.h;
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) return false;
    }
    const double sx = x0, sy = y0;
    x0 = sx + t0 * dx;
    y0 = sy + t0 * dy;
    x1 = sx + t1 * dx;
    y1 = sy + t1 * dy;
    return true;
}

void use_font() {
    fl_font(plot_font, plot_font_size);
}

}  // namespace

double Plot_axis::fraction(double v) const {
    if (log) return (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo));
    return (v - lo) / (hi - lo);
}

double Plot_area::px(double v) const {
    return x + ax.fraction(v) * w;
}

double Plot_area::py(double v) const {
    return y + h - ay.fraction(v) * h;
}

int Plot_area::column(double v) const {
    return static_cast<int>(std::floor(px(v)));
}

int Plot_area::row(double v) const {
    return static_cast<int>(std::floor(py(v)));
}

Plot_area plot_area(int w, int h, const Plot_axis& ax, const Plot_axis& ay, const Plot_margins& m) {
    return {m.left, m.top, std::max(1, w - m.left - m.right), std::max(1, h - m.top - m.bottom),
            ax,     ay};
}

int axis_ticks(const Plot_axis& a, int wanted, double* ticks, int max_ticks, double* step) {
    int n = 0;
    *step = 0;
    if (!(a.hi > a.lo) || !std::isfinite(a.lo) || !std::isfinite(a.hi) || (a.log && !(a.lo > 0)))
        return 0;
    if (a.log) {
        *step = 0;
        const int first = static_cast<int>(std::ceil(std::log10(a.lo) - 1e-9));
        const int last = static_cast<int>(std::floor(std::log10(a.hi) + 1e-9));
        // Every decade, or every second, third, ... when there are many,
        // keeping at least two.
        const int decades = last - first + 1;
        int every = 1;
        for (const int e : {1, 2, 3, 5, 10, 20}) {
            if ((decades - 1) / e + 1 < 2) break;
            every = e;
            if ((decades - 1) / e + 1 <= std::max(wanted, 2)) break;
        }
        for (int d = first; d <= last && n < max_ticks; d += every) ticks[n++] = std::pow(10.0, d);
        if (n >= 2) return n;
        // Less than two decades inside: 1, 2 and 5 times the powers of ten,
        // then every multiple, then evenly spaced values.
        const int low = static_cast<int>(std::floor(std::log10(a.lo)));
        for (const int mantissas : {3, 9}) {
            n = 0;
            const double set3[] = {1, 2, 5}, set9[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
            const double* set = mantissas == 3 ? set3 : set9;
            for (int d = low; d <= last + 1; ++d) {
                for (int m = 0; m < mantissas; ++m) {
                    const double v = set[m] * std::pow(10.0, d);
                    if (v >= a.lo * (1 - 1e-9) && v <= a.hi * (1 + 1e-9) && n < max_ticks)
                        ticks[n++] = v;
                }
            }
            if (n >= 2) return n;
        }
        const Plot_axis linear{a.lo, a.hi, false};
        return axis_ticks(linear, std::max(wanted, 2), ticks, max_ticks, step);
    }
    const double span = a.hi - a.lo;
    const double raw = span / std::max(1, wanted);
    const int exponent = static_cast<int>(std::floor(std::log10(raw)));
    const double decade = std::pow(10.0, exponent);
    double factor = 1;
    for (const double f : {1.0, 2.0, 5.0, 10.0}) {
        factor = f;
        if (f * decade >= raw) break;
    }
    const double nice = factor * decade;
    *step = nice;
    // k * factor * 10^exponent formed so that 3 * 0.2 gives 0.6 exactly.
    const auto tick = [&](long long k) {
        const double units = double(k) * factor;
        return exponent >= 0 ? units * std::pow(10.0, exponent) : units / std::pow(10.0, -exponent);
    };
    for (long long k = static_cast<long long>(std::ceil(a.lo / nice - 1e-9));
         tick(k) <= a.hi + 1e-9 * span && n < max_ticks; ++k)
        ticks[n++] = tick(k);
    return n;
}

std::string tick_label(double v, double step, bool log) {
    char text[32];
    if (log && step > 0) log = false;  // the evenly spaced ticks of a narrow log axis
    if (log) {
        const int e = static_cast<int>(std::floor(std::log10(v) + 1e-9));
        const double mantissa = v / std::pow(10.0, e);
        if (e >= 0 && e <= 4) {
            std::snprintf(text, sizeof text, "%.0f", v);
        } else if (e >= -2 && e < 0) {
            std::snprintf(text, sizeof text, "%g", v);
        } else if (std::abs(mantissa - 1) < 1e-6) {
            std::snprintf(text, sizeof text, "1e%d", e);
        } else {
            std::snprintf(text, sizeof text, "%.0fe%d", mantissa, e);
        }
        return text;
    }
    // As many decimals as the step needs.
    const int decimals =
        step > 0 ? std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9))) : 2;
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

void draw_axes(const Plot_area& a, const char* x_title, const char* y_title, bool grid,
               bool x_labels) {
    use_font();
    constexpr int max_ticks = 32;
    double ticks[max_ticks], step;

    const int nx = axis_ticks(a.ax, std::max(2, a.w / 50), ticks, max_ticks, &step);
    for (int t = 0; t < nx; ++t) {
        const int x = a.column(ticks[t]);
        if (grid) {
            fl_color(grid_colour);
            fl_yxline(x, a.y, a.y + a.h);
        }
        fl_color(FL_BLACK);
        fl_yxline(x, a.y + a.h, a.y + a.h + tick_length);
        if (!x_labels) continue;
        const std::string label = tick_label(ticks[t], step, a.ax.log);
        const int lw = static_cast<int>(fl_width(label.c_str()));
        fl_draw(label.c_str(), x - lw / 2, a.y + a.h + tick_length + fl_height() - fl_descent());
    }
    const int ny = axis_ticks(a.ay, std::max(2, a.h / 30), ticks, max_ticks, &step);
    for (int t = 0; t < ny; ++t) {
        const int y = a.row(ticks[t]);
        if (grid) {
            fl_color(grid_colour);
            fl_xyline(a.x, y, a.x + a.w);
        }
        fl_color(FL_BLACK);
        fl_xyline(a.x - tick_length, y, a.x);
        const std::string label = tick_label(ticks[t], step, a.ay.log);
        const int lw = static_cast<int>(fl_width(label.c_str()));
        fl_draw(label.c_str(), a.x - tick_length - 2 - lw, y + (fl_height() / 2 - fl_descent()));
    }
    fl_color(FL_BLACK);
    fl_rect(a.x, a.y, a.w + 1, a.h + 1);
    if (x_labels && x_title && *x_title) {
        const int lw = static_cast<int>(fl_width(x_title));
        fl_draw(x_title, a.x + a.w - lw, a.y + a.h + tick_length + 2 * fl_height() - fl_descent());
    }
    if (y_title && *y_title) fl_draw(y_title, 2, a.y - fl_descent() - 3);
}

void draw_right_axis(const Plot_area& a, const Plot_axis& ay, const char* title, Fl_Color colour) {
    use_font();
    constexpr int max_ticks = 32;
    double ticks[max_ticks], step;
    Plot_area right = a;
    right.ay = ay;
    const int n = axis_ticks(ay, std::max(2, a.h / 30), ticks, max_ticks, &step);
    fl_color(colour);
    for (int t = 0; t < n; ++t) {
        const int y = right.row(ticks[t]);
        fl_xyline(a.x + a.w, y, a.x + a.w + tick_length);
        const std::string label = tick_label(ticks[t], step, ay.log);
        fl_draw(label.c_str(), a.x + a.w + tick_length + 2, y + (fl_height() / 2 - fl_descent()));
    }
    if (title && *title) {
        const int lw = static_cast<int>(fl_width(title));
        fl_draw(title, a.x + a.w + 30 - lw, a.y - fl_descent() - 3);
    }
}

void vertical_line(const Plot_area& a, double x) {
    if (!on_axis(a.ax, x)) return;
    fl_yxline(a.column(x), a.y, a.y + a.h);
}

void horizontal_line(const Plot_area& a, double y) {
    if (!on_axis(a.ay, y)) return;
    fl_xyline(a.x, a.row(y), a.x + a.w);
}

void mark_circle(int x, int y, int r, Fl_Color fill, Fl_Color edge) {
    fl_color(fill);
    fl_pie(x - r, y - r, 2 * r + 1, 2 * r + 1, 0, 360);
    fl_color(edge);
    fl_arc(x - r, y - r, 2 * r + 1, 2 * r + 1, 0, 360);
}

void mark_square(int x, int y, int r, Fl_Color fill, Fl_Color edge) {
    fl_color(fill);
    fl_rectf(x - r, y - r, 2 * r + 1, 2 * r + 1);
    fl_color(edge);
    fl_rect(x - r, y - r, 2 * r + 1, 2 * r + 1);
}

void mark_triangle_down(int x, int y, int r, Fl_Color fill, Fl_Color edge) {
    fl_color(fill);
    fl_polygon(x - r, y - r, x + r, y - r, x, y + r);
    fl_color(edge);
    fl_loop(x - r, y - r, x + r, y - r, x, y + r);
}

void plot_text(const std::string& text, int x, int y, Fl_Color colour) {
    use_font();
    fl_color(colour);
    fl_draw(text.c_str(), x, y);
}

void centred_text(const Plot_area& a, const std::string& text, Fl_Color colour) {
    fl_font(plot_font, plot_font_size + 3);
    fl_color(colour);
    const int lw = static_cast<int>(fl_width(text.c_str()));
    fl_draw(text.c_str(), a.x + (a.w - lw) / 2, a.y + a.h / 2 + fl_height() / 2 - fl_descent());
}

void plot_title(const Plot_area& a, const std::string& text, int baseline) {
    fl_font(FL_HELVETICA_BOLD, plot_font_size + 1);
    fl_color(FL_BLACK);
    const int lw = static_cast<int>(fl_width(text.c_str()));
    fl_draw(text.c_str(), a.x + (a.w - lw) / 2, baseline);
}

void line_segment(const Plot_area& a, double x0, double y0, double x1, double y1) {
    double px0 = a.px(x0), py0 = a.py(y0), px1 = a.px(x1), py1 = a.py(y1);
    if (!std::isfinite(px0) || !std::isfinite(py0) || !std::isfinite(px1) || !std::isfinite(py1))
        return;
    if (!clip(a, px0, py0, px1, py1)) return;
    fl_line(static_cast<int>(std::floor(px0)), static_cast<int>(std::floor(py0)),
            static_cast<int>(std::floor(px1)), static_cast<int>(std::floor(py1)));
}

void polyline(const Plot_area& a, const std::vector<std::pair<double, double>>& points) {
    for (std::size_t n = 1; n < points.size(); ++n) {
        line_segment(a, points[n - 1].first, points[n - 1].second, points[n].first,
                     points[n].second);
    }
}
