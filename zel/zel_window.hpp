// The main simulation window: a run menu across the top, a drawing canvas
// on the left and a table for parameter fields on the right. Escape does not
// close it (FLTK's default for a window); the window frame's close does.
#pragma once

#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Window.H>

#include "zel/canvas.hpp"
#include "zel/table.hpp"
#include "zel/zel.hpp"

namespace zel {

class Zel_window : public Window, public Fl_Window {
  public:
    Zel_window(int w, int h, const char* title);  // shows itself if visible_v
    explicit Zel_window(const char* title);       // 600 x 400, canvas without caption
    ~Zel_window() override;

    void show() override;
    void hide() override;
    const char* label() const override;
    void draw() override;

    // Adds "Continue" and "Suspend" (both Alt+P; the first, Continue, wins).
    void set_new_mode();

    Fl_Menu_Bar menu;  // 30 pixels high; "&Start" Alt+S, "S&top" Alt+T
    Canvas canvas;     // at (0, 31), w - 249 wide: one column under the table
    Table table;       // at (w - 250, 31), 250 wide

  private:
    void build();
};

}  // namespace zel
