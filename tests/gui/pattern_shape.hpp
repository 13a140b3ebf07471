// A shape that draws a known picture over the whole surface: a dark fill, a
// red block, a green column next to the right edge and a blue bottom row, so
// that the size, the orientation and the edges of a capture all show. (The
// main window's table covers the surface's last column, so that column
// shows the table, not the picture.)
#pragma once

#include <FL/Fl_Window.H>

#include <array>

#include "zel/canvas.hpp"

struct Pattern : zel::Shape {
    void draw() const override;
    // The colour the picture has at pixel (x, y) of a w x h surface.
    static std::array<unsigned char, 3> expected(int x, int y, int w, int h);
};

// A plain window whose top half is red and bottom half blue.
struct Halves : Fl_Window {
    Halves(int w, int h) : Fl_Window(w, h, "Halves") { end(); }
    void draw() override;
    bool drawn = false;
};
