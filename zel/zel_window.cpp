#include "zel/zel_window.hpp"

#include <FL/Fl.H>

#include "zel/start.hpp"

namespace zel {

namespace {

constexpr int menu_height = 30;
constexpr int table_width = 250;

void continue_callback(Fl_Widget*, void*) {
    suspend_flag = false;
}

void suspend_callback(Fl_Widget*, void*) {
    suspend_flag = true;
}

// The window's close request. FLTK sends Escape that no widget took (a
// field being edited takes none) to the window's callback as a close; hours
// of run must not hang on one key, so only the window frame's close (and
// hide() from the manager's "Close") closes it.
void close_callback(Fl_Widget* window, void*) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    static_cast<Fl_Window*>(window)->hide();
}

}  // namespace

// The canvas is one pixel wider than the room left of the table, so the two
// share a pixel column; content starts one pixel below the menu bar.
Zel_window::Zel_window(int w, int h, const char* title)
    : Window(),
      Fl_Window(w, h, title),
      menu(0, 0, w, menu_height),
      canvas(0, menu_height + 1, w - (table_width - 1), h - (menu_height + 1), "Canvas"),
      table(w - table_width, menu_height + 1, table_width, h - (menu_height + 1), nullptr) {
    build();
}

Zel_window::Zel_window(const char* title)
    : Window(),
      Fl_Window(600, 400, title),
      menu(0, 0, 600, menu_height),
      canvas(0, menu_height + 1, 600 - (table_width - 1), 400 - (menu_height + 1), nullptr),
      table(600 - table_width, menu_height + 1, table_width, 400 - (menu_height + 1), nullptr) {
    build();
}

void Zel_window::build() {
    Fl_Window::resizable(canvas);
    Fl_Window::callback(close_callback);
    Fl_Window::end();
    zel_end();
    menu.add("&Start", FL_ALT + 's', start_callback, nullptr, 0);
    menu.add("S&top", FL_ALT + 't', stop_callback, nullptr, 0);
    if (visible_v) Fl_Window::show();
}

Zel_window::~Zel_window() = default;

void Zel_window::set_new_mode() {
    menu.add("Continue", FL_ALT + 'p', continue_callback, nullptr, 0);
    menu.add("Suspend", FL_ALT + 'p', suspend_callback, nullptr, 0);
}

void Zel_window::show() {
    Fl_Window::show();
}

void Zel_window::hide() {
    Fl_Window::hide();
}

const char* Zel_window::label() const {
    return Fl_Window::label();
}

void Zel_window::draw() {
    Fl_Window::draw();
}

}  // namespace zel
