#include "zel/table.hpp"

#include <FL/Fl.H>

#include "zel/manager.hpp"

namespace zel {

Table::Table(int x, int y, int w, int h, const char* label)
    : Window(), Fl_Window(x, y, w, h, label), next_y(5) {
    // Rows join neither side by themselves: the application adds each one.
    Fl_Window::end();
    zel_end();
}

Table::Table(int w, int h, const char* label) : Window(), Fl_Window(w, h, label), next_y(5) {
    Fl_Window::end();
    zel_end();
    if (visible_v) Fl_Window::show();
}

Table::Table(const char* label) : Table(250, 300, label) {}

Table::~Table() = default;

void Table::show() {
    Fl_Window::show();
}

void Table::hide() {
    Fl_Window::hide();
}

const char* Table::label() const {
    return Fl_Window::label();
}

int Table::handle(int event) {
    // A right press anywhere, over a row too, shows the manager and goes no
    // further.
    if (event == FL_PUSH && Fl::event_key() == FL_Button + 3) {
        if (manager) manager->show();
        return 1;
    }
    return Fl_Window::handle(event);
}

}  // namespace zel
