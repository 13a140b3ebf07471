/*
 * Fills the manager window and defines what its controls do. View entries and radio buttons hand
 * their callbacks a raw pointer, to a Window or a priority variable, which must stay valid as long
 * as they can be clicked. Start and Stop go straight to the run control.
 */
#include "zel/manager.hpp"

#include <FL/Fl_Group.H>
#include <FL/Fl_Round_Button.H>

#include <string>

#include "zel/shared_value.hpp"
#include "zel/start.hpp"
#include "zel/zel.hpp"

namespace zel {

namespace {

constexpr int menu_height = 30;

// A window title as literal menu text: FLTK's menus read '/' as a submenu
// separator and '\' as an escape.
std::string literal_menu_text(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        // The title "a/b" becomes "a\/b", one entry instead of a submenu "a".
        if (*p == '/' || *p == '\\') out += '\\';
        out += *p;
    }
    return out;
}

}  // namespace

Manager::Manager(int w, int h, const char* label)
    : Fl_Window(w, h, label), menu(0, 0, w, menu_height), view_button(1, 31, 80, 30, "View") {
    menu.add("&Start", FL_ALT + 's', start_callback, nullptr, 0);
    menu.add("S&top", FL_ALT + 't', stop_callback, nullptr, 0);
    menu.add("Close", FL_ALT + 'c', close_all_callback, nullptr, 0);

    int n = 0;
    for (Window* win : window_list()) {
        // The number keeps equal titles apart; add() would otherwise replace the earlier entry.
        std::string entry = std::to_string(n++) + " ";
        if (const char* title = win->label()) entry += literal_menu_text(title) + "\n";
        view_button.add(entry.c_str(), 0, sh_callback, win, 0);
    }

    // Sharing this group as parent is what makes the radio buttons exclude one another.
    auto* priority = new Fl_Group(83, 31, 70, 92);
    priority->box(FL_THIN_UP_FRAME);
    struct Choice {
        int y;
        const char* label;
        int* value;
    };
    for (const Choice& c : {Choice{31, "hour", &priority_hour}, Choice{61, "day", &priority_day},
                            Choice{91, "week", &priority_week}}) {
        auto* b = new Fl_Round_Button(83, c.y, 70, 30, c.label);
        b->type(FL_RADIO_BUTTON);
        b->down_box(FL_ROUND_DOWN_BOX);
        b->callback(callback_priority, c.value);
    }
    priority->end();
    Fl_Window::end();
}

Manager::~Manager() = default;

void sh_callback(Fl_Widget*, void* data) {
    static_cast<Window*>(data)->show();
}

void callback_priority(Fl_Widget*, void* data) {
    // Value before flag, so a worker that sees the flag reads the new choice.
    store_shared(priority_value, *static_cast<int*>(data));
    priority_changed = true;
}

void close_all_callback(Fl_Widget*, void*) {
    for (Window* win : window_list()) win->hide();
    // With no window left shown, Fl::run() returns and run() ends an active run.
    if (manager) manager->hide();
}

}  // namespace zel
