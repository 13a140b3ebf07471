// The world-to-pixel mapping of set_scale() and the readout text of a
// drawing surface.
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zel/canvas.hpp"

namespace {

struct Mapping_case {
    const char* name;
    zel::Scale scale;
    double factor_x, offset_x, factor_y, offset_y;
};

TEST(CanvasMapping, FactorsAndOffsetsIn100x100Window) {
    const Mapping_case cases[] = {
        {"non-isotropic", {false, 0, 10, 0, 8}, 10, 0, -12.5, 100},
        {"isotropic, width binds", {true, 0, 10, 0, 5}, 10, 0, -10, 75},
        {"isotropic, height binds", {true, 0, 10, 0, 8}, 12.5, -12.5, -12.5, 100},
        // x_max < x_min: mirrored left to right, centre still in the middle.
        {"isotropic, mirrored", {true, 10, 0, 0, 5}, -10, 100, -10, 75},
    };
    Fl_Window window(100, 100);
    window.end();
    zel::draw_window = &window;
    for (const Mapping_case& c : cases) {
        SCOPED_TRACE(c.name);
        zel::set_scale(&c.scale);
        EXPECT_DOUBLE_EQ(zel::scale_[0], c.factor_x);
        EXPECT_DOUBLE_EQ(zel::scale_[1], c.offset_x);
        EXPECT_DOUBLE_EQ(zel::scale_[2], c.factor_y);
        EXPECT_DOUBLE_EQ(zel::scale_[3], c.offset_y);
        // The centre of the world box always lands on the window's centre.
        const double cx = 0.5 * (c.scale.x_min + c.scale.x_max);
        const double cy = 0.5 * (c.scale.y_min + c.scale.y_max);
        EXPECT_DOUBLE_EQ(cx * zel::scale_[0] + zel::scale_[1], 50);
        EXPECT_DOUBLE_EQ(cy * zel::scale_[2] + zel::scale_[3], 50);
    }
}

TEST(CanvasMapping, CornersOfNonIsotropicBox) {
    Fl_Window window(100, 100);
    window.end();
    zel::draw_window = &window;
    const zel::Scale s{false, 0, 10, 0, 8};
    zel::set_scale(&s);
    auto px = [](double x) { return x * zel::scale_[0] + zel::scale_[1]; };
    auto py = [](double y) { return y * zel::scale_[2] + zel::scale_[3]; };
    EXPECT_DOUBLE_EQ(px(0), 0);
    EXPECT_DOUBLE_EQ(py(0), 100);
    EXPECT_DOUBLE_EQ(px(10), 100);
    EXPECT_DOUBLE_EQ(py(8), 0);
}

TEST(CanvasMapping, HeightBoundPictureOverhangsBothSidesEqually) {
    Fl_Window window(100, 100);
    window.end();
    zel::draw_window = &window;
    const zel::Scale s{true, 0, 10, 0, 8};
    zel::set_scale(&s);
    EXPECT_DOUBLE_EQ(0 * zel::scale_[0] + zel::scale_[1], -12.5);
    EXPECT_DOUBLE_EQ(10 * zel::scale_[0] + zel::scale_[1], 112.5);
}

TEST(CanvasReadout, ComposesCaptionsAndSixDigitNumbers) {
    zel::Canvas_ surface(0, 0, 100, 100);
    surface.compose_readout(2.5, 0.125);
    EXPECT_STREQ(surface.readout_text, "2.5,\t0.125");

    std::snprintf(surface.x_caption, sizeof surface.x_caption, "x = ");
    std::snprintf(surface.y_caption, sizeof surface.y_caption, "y = ");
    surface.compose_readout(1234567, -1e-05);
    EXPECT_STREQ(surface.readout_text, "x = 1.23457e+06,\ty = -1e-05");
}

TEST(CanvasReadout, OverlongCaptionsAreCutAndTheNumbersKept) {
    zel::Canvas_ surface(0, 0, 100, 100);
    std::string x_caption(255, 'a'), y_caption(255, 'b');
    std::snprintf(surface.x_caption, sizeof surface.x_caption, "%s", x_caption.c_str());
    std::snprintf(surface.y_caption, sizeof surface.y_caption, "%s", y_caption.c_str());
    surface.compose_readout(-1.23456e-100, 7);

    const std::string text = surface.readout_text;
    EXPECT_EQ(text.size(), sizeof surface.readout_text - 1);
    const std::size_t comma = text.find(",\t");
    ASSERT_NE(comma, std::string::npos);
    EXPECT_EQ(text.substr(comma - 13, 13), "-1.23456e-100");
    EXPECT_EQ(text.back(), '7');
    EXPECT_EQ(text.find_first_not_of('a'), comma - 13);
    // One long caption beside a short one keeps the short one whole.
    std::snprintf(surface.y_caption, sizeof surface.y_caption, "y: ");
    surface.compose_readout(1, 2);
    const std::string text2 = surface.readout_text;
    EXPECT_EQ(text2.size(), sizeof surface.readout_text - 1);
    EXPECT_EQ(text2.substr(text2.size() - 7), "1,\ty: 2");
}

}  // namespace
