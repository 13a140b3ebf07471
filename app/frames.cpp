#include "app/frames.hpp"

#include <FL/Fl.H>

#include <algorithm>
#include <climits>

#include "app/instability.hpp"
#include "app/render.hpp"
#include "app/window_snapshot.hpp"
#include "core/globals.hpp"
#include "zel/shared_value.hpp"
#include "zel/zel_window.hpp"

namespace {

zel::Zel_window* frame_window;  // null: frames off
int drawn_step;                 // step counter when the live view last drew
int next_frame;                 // the multiple of frame_every the next frame waits for
bool armed;                     // take_frame is installed as an idle callback

// The first multiple of frame_every above `step`.
int multiple_after(int step) {
    const long long next = (static_cast<long long>(step) / frame_every + 1) * frame_every;
    return static_cast<int>(std::min<long long>(next, INT_MAX));
}

void take_frame(void*) {
    Fl::remove_idle(take_frame);
    armed = false;
    const zel::Canvas_& surface = frame_window->canvas.surface;
    // A redraw asked since the picture was drawn will call us again.
    if (!frame_window->shown() || !surface.visible_r() || surface.damage()) return;
    if (drawn_step < next_frame) return;
    // A picture of an unstable lattice is no frame of the run.
    if (lattice_unstable() && drawn_step >= zel::load_shared(unstable_step)) return;
    WriteFileGr(frame_prefix, *frame_window, drawn_step);
    next_frame = multiple_after(drawn_step);
}

// live_view_drawn: runs inside the surface's draw, so the frame is left to
// the next idle turn, when the picture is on the screen.
void live_view_was_drawn(int step) {
    drawn_step = step;
    if (step >= next_frame && !armed) {
        Fl::add_idle(take_frame);
        armed = true;
    }
}

}  // namespace

void start_frames(zel::Zel_window& window) {
    if (frame_every <= 0) return;
    frame_window = &window;
    next_frame = frame_every;
    live_view_drawn = live_view_was_drawn;
}
