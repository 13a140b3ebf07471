// The table window: a column for parameter rows. The application adds each
// row to both the toolkit side and the framework side itself and moves
// next_y on; a right-button press anywhere in the table shows the manager.
#pragma once

#include <FL/Fl_Window.H>

#include "zel/zel.hpp"

namespace zel {

class Table : public Window, public Fl_Window {
  public:
    Table(int x, int y, int w, int h, const char* label);  // never shows itself
    Table(int w, int h, const char* label);                // shows itself if visible_v
    explicit Table(const char* label);                     // 250 x 300; shows itself if visible_v
    ~Table() override;

    void show() override;
    void hide() override;
    const char* label() const override;
    int handle(int event) override;

    int next_y;  // y, in the table's coordinates, of the next row; 5 at start
};

}  // namespace zel
