#include "tests/gui/pattern_shape.hpp"

#include <FL/fl_draw.H>

void Pattern::draw() const {
    const int w = zel::draw_window->w(), h = zel::draw_window->h();
    fl_color(10, 20, 30);
    fl_rectf(0, 0, w, h);
    fl_color(200, 40, 60);
    fl_rectf(10, 10, 50, 30);
    fl_color(0, 255, 0);
    fl_rectf(w - 2, 0, 1, h);
    fl_color(0, 0, 255);
    fl_rectf(0, h - 1, w, 1);
}

std::array<unsigned char, 3> Pattern::expected(int x, int y, int w, int h) {
    if (y == h - 1) return {0, 0, 255};
    if (x == w - 2) return {0, 255, 0};
    if (x >= 10 && x < 60 && y >= 10 && y < 40) return {200, 40, 60};
    return {10, 20, 30};
}

void Halves::draw() {
    fl_rectf(0, 0, w(), h() / 2, 255, 0, 0);
    fl_rectf(0, h() / 2, w(), h() - h() / 2, 0, 0, 255);
    drawn = true;
}
