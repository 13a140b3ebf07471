// The Phase window: the run's thermodynamics and coarsening, live. A
// zel::Zel_window titled "Phase" (so the refresh reaches it and the
// manager's View list holds it), whose canvas holds four drawing surfaces
// in a grid (histogram and phase diagram above, history and figures below,
// app/phase_plots.hpp) above the canvas's strip, which states the phase.
// Each surface has the canvas surface's context menu, so each plot can be
// saved as a TIFF image; the periodic frames capture the canvas whole.
//
// GUI thread only. Its figures come from app/phase_figures.hpp: every
// refresh takes the latest measurement before the surfaces redraw.
#pragma once

#include <string>

#include "app/phase_figures.hpp"
#include "zel/canvas.hpp"
#include "zel/zel_window.hpp"

// Where the canvas lies in a Phase window of w × h pixels (window
// coordinates: below the menu bar, the full width), and the four surfaces
// and the strip in the canvas (canvas coordinates).
struct Phase_layout {
    struct Box {
        int x, y, w, h;
    };
    Box canvas, histogram, diagram, history, figures, strip;
};
Phase_layout phase_layout(int w, int h);

namespace phase_window_detail {
// Clears zel::visible_v while the window's bases are built (restored by the
// window's constructor), so that the window does not show itself half-built.
struct Built_hidden {
    Built_hidden();
    bool was_visible;
};
}  // namespace phase_window_detail

class Phase_window : private phase_window_detail::Built_hidden, public zel::Zel_window {
  public:
    static constexpr int default_w = 720, default_h = 560;

    // Built hidden whatever visible_v says; show() it when wanted. Build it
    // before the event loop starts, so that the manager lists it.
    Phase_window();
    ~Phase_window() override;

    // Lays the surfaces out for the new size.
    void resize(int x, int y, int w, int h) override;
    // Takes the latest figures, then the update broadcast of the window.
    void update() override;

    zel::Canvas_& histogram() { return canvas.surface; }
    zel::Canvas_& surface(int n);  // 0 histogram, 1 diagram, 2 history, 3 figures

    const Phase_state& state() const { return state_; }

    // Called at the end of every draw of the figures surface with the step
    // of the figures drawn; null: nothing. The periodic frames set it.
    void (*drawn)(int step) = nullptr;

  private:
    // Reopens the canvas (both trees) for the surfaces constructed next.
    struct Reopened {
        explicit Reopened(zel::Canvas& canvas);
    };
    class Block : public zel::Shape {
      public:
        Block(Phase_window& window, void (*draw)(const Phase_state&, int, int));
        void draw() const override;

      private:
        Phase_window& window_;
        void (*draw_)(const Phase_state&, int, int);
    };

    Reopened reopened_;

  public:
    zel::Canvas_ diagram, history, figures;

  private:
    void lay_out();
    Phase_state state_;
    std::string status_;
    Block blocks_[4];
};

// The program's Phase window (null until start_phase_window()).
extern Phase_window* phase_view;

// Builds the Phase window and shows it; a run that continues a checkpoint
// (`it` > 0) starts its history with the rows of the diagnostics log
// `log_name` up to step `it`;
// the worker measures after every pass from then on; frames when
// frame_every is set. Closing `main_window` closes the Phase window too, so
// that it still ends the program. Call once, before the event loop and the
// run start.
void start_phase_window(zel::Zel_window& main_window, const std::string& log_name);
