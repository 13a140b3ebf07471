// The plots' arithmetic without a display: where data lies in a plot
// area, which ticks an axis gets and how they are labelled.
#include "app/plot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<double> ticks_of(const Plot_axis& a, int wanted, double* step = nullptr) {
    double t[32], s;
    const int n = axis_ticks(a, wanted, t, 32, &s);
    if (step) *step = s;
    return {t, t + n};
}

}  // namespace

TEST(PlotArea, MapsTheAxesOntoTheDataRectangle) {
    const Plot_area a = plot_area(360, 250, {0.0, 2.6, false}, {1.0, 1e4, true});
    EXPECT_EQ(a.x, 48);
    EXPECT_EQ(a.w, 360 - 48 - 12);
    EXPECT_EQ(a.column(0.0), a.x);
    EXPECT_EQ(a.column(2.6), a.x + a.w);
    EXPECT_EQ(a.column(1.3), a.x + a.w / 2);
    EXPECT_DOUBLE_EQ(a.py(1.0), a.y + a.h);  // data y up, pixel y down
    EXPECT_DOUBLE_EQ(a.py(1e4), a.y);
    EXPECT_DOUBLE_EQ(a.py(100.0), a.y + a.h / 2.0);
    // Beyond the axis, and nothing at all for log(0).
    EXPECT_LT(a.px(-0.1), a.x);
    EXPECT_FALSE(std::isfinite(a.py(0.0)));
}

TEST(PlotAxis, TicksAndLabels) {
    double step;
    EXPECT_EQ(ticks_of({0.0, 2.6, false}, 6, &step),
              (std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.0, 2.5}));
    EXPECT_EQ(step, 0.5);
    EXPECT_EQ(tick_label(1.5, 0.5, false), "1.5");
    EXPECT_EQ(tick_label(2.0, 0.5, false), "2.0");
    EXPECT_EQ(ticks_of({0.3, 1.05, false}, 4), (std::vector<double>{0.4, 0.6, 0.8, 1.0}));

    // Log axes: the decades inside, thinned when many, always two or more.
    EXPECT_EQ(ticks_of({0.5, 2e4, true}, 8), (std::vector<double>{1, 10, 100, 1e3, 1e4}));
    EXPECT_EQ(ticks_of({0.5, 2e6, true}, 3), (std::vector<double>{1, 1e3, 1e6}));
    EXPECT_EQ(ticks_of({3e-16, 2e-13, true}, 1), (std::vector<double>{1e-15, 1e-13}));
    EXPECT_EQ(ticks_of({3.0, 60.0, true}, 4), (std::vector<double>{5, 10, 20, 50}));
    EXPECT_EQ(ticks_of({29.0, 46.0, true}, 4), (std::vector<double>{30, 40}));
    EXPECT_EQ(tick_label(1e4, 0, true), "10000");
    EXPECT_EQ(tick_label(1e6, 0, true), "1e6");
    EXPECT_EQ(tick_label(2e-13, 0, true), "2e-13");
    EXPECT_EQ(tick_label(0.05, 0, true), "0.05");
}
