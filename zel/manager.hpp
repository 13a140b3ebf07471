// The manager window: starts, stops and closes the run, brings the
// framework's top-level windows back on screen, and publishes a priority
// choice to the worker function. One per process, held in `manager`.
#pragma once

#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Window.H>

namespace zel {

class Manager : public Fl_Window {
  public:
    // Builds the window (not shown). The "View" list is taken from
    // window_list() now and never changes afterwards.
    Manager(int w, int h, const char* label);
    ~Manager() override;

    Fl_Menu_Bar menu;            // "&Start", "S&top", "Close"
    Fl_Menu_Button view_button;  // "View": one entry per top-level framework window
};

// The one manager window, created by run() before the event loop starts.
extern Manager* manager;

// data: a framework Window*; shows it.
void sh_callback(Fl_Widget*, void* data);
// data: one of priority_hour, priority_day, priority_week; publishes its value.
void callback_priority(Fl_Widget*, void* data);
// Hides every top-level framework window, then the manager window.
void close_all_callback(Fl_Widget*, void*);

}  // namespace zel
