#include "app/phase_window.hpp"

#include <FL/Fl.H>

#include "app/frames.hpp"
#include "app/globals.hpp"
#include "app/phase_plots.hpp"
#include "app/worker.hpp"
#include "zel/zel.hpp"

namespace {

constexpr int menu_height = 31;  // the menu bar and the pixel row below it
constexpr int min_w = 560, min_h = 440;

}  // namespace

Phase_layout phase_layout(int w, int h) {
    Phase_layout l{};
    l.canvas = {0, menu_height, w, h - menu_height};
    const int plots = l.canvas.h - zel::strip_height;
    const int top = plots / 2, left = w / 2, history_w = w * 60 / 100;
    l.histogram = {0, 0, left, top};
    l.diagram = {left, 0, w - left, top};
    l.history = {0, top, history_w, plots - top};
    l.figures = {history_w, top, w - history_w, plots - top};
    l.strip = {0, plots, w, zel::strip_height};
    return l;
}

namespace phase_window_detail {
Built_hidden::Built_hidden() : was_visible(zel::visible_v) {
    zel::visible_v = false;
}
}  // namespace phase_window_detail

Phase_window::Reopened::Reopened(zel::Canvas& canvas) {
    canvas.Fl_Window::begin();
    canvas.zel_begin();
}

Phase_window::Block::Block(Phase_window& window, void (*draw)(const Phase_state&, int, int))
    : window_(window), draw_(draw) {}

void Phase_window::Block::draw() const {
    const Fl_Window* surface = zel::draw_window;
    draw_(window_.state_, surface->w(), surface->h());
    if (draw_ == draw_figures_block && window_.drawn && !window_.state_.history.empty())
        window_.drawn(static_cast<int>(window_.state_.history.back().step));
}

Phase_window::Phase_window()
    : Built_hidden(),
      Zel_window(default_w, default_h, "Phase"),
      reopened_(canvas),
      diagram(0, 0, 10, 10),
      history(0, 0, 10, 10),
      figures(0, 0, 10, 10),
      blocks_{{*this, draw_histogram_block},
              {*this, draw_diagram_block},
              {*this, draw_history_block},
              {*this, draw_figures_block}} {
    // Close the canvas and the window again, in both trees.
    canvas.Fl_Window::end();
    canvas.zel_end();
    Fl_Window::end();
    zel_end();
    zel::visible_v = was_visible;

    table.hide();  // no parameter fields here: the canvas takes the width
    for (int n = 0; n < 4; ++n) {
        surface(n).color(FL_WHITE);
        surface(n).add_shape(blocks_[n]);
    }
    canvas.strip.labelsize(13);
    canvas.strip.copy_label(phase_status(state_).c_str());
    size_range(min_w, min_h);
    lay_out();
}

Phase_window::~Phase_window() = default;

zel::Canvas_& Phase_window::surface(int n) {
    switch (n) {
        case 1:
            return diagram;
        case 2:
            return history;
        case 3:
            return figures;
        default:
            return histogram();
    }
}

void Phase_window::lay_out() {
    const Phase_layout l = phase_layout(w(), h());
    menu.resize(0, 0, w(), menu_height - 1);
    canvas.resize(l.canvas.x, l.canvas.y, l.canvas.w, l.canvas.h);
    const Phase_layout::Box boxes[4] = {l.histogram, l.diagram, l.history, l.figures};
    for (int n = 0; n < 4; ++n) surface(n).resize(boxes[n].x, boxes[n].y, boxes[n].w, boxes[n].h);
    canvas.strip.resize(l.strip.x, l.strip.y, l.strip.w, l.strip.h);
}

void Phase_window::resize(int x, int y, int w, int h) {
    Zel_window::resize(x, y, w, h);
    lay_out();
}

void Phase_window::update() {
    if (take_phase_state(state_)) canvas.strip.copy_label(phase_status(state_).c_str());
    Zel_window::update();
}

Phase_window* phase_view;

void start_phase_window(zel::Zel_window& main_window, const std::string& log_name) {
    // A run from the initial state starts its history afresh; one that
    // continues a checkpoint takes the log's rows up to its step.
    const std::int64_t from = it;
    start_phase_history(from > 0 ? earlier_history(log_name, from) : std::vector<Run_figures>{},
                        from);
    phase_view = new Phase_window();
    after_pass = measure_phase_figures;
    start_phase_frames(*phase_view);
    main_window.callback([](Fl_Widget* w, void*) {
        // As every framework window: Escape is no close request.
        if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
        phase_view->hide();
        Fl_Window::default_callback(static_cast<Fl_Window*>(w), nullptr);
    });
    // Beside the main window rather than over it (where no window manager
    // places windows, both would open at the same corner).
    phase_view->position(main_window.x() + main_window.w() + 8, main_window.y());
    phase_view->show();
}
