#include "app/frames.hpp"

#include <FL/Fl.H>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "app/globals.hpp"
#include "app/instability.hpp"
#include "app/phase_window.hpp"
#include "app/render.hpp"
#include "app/window_snapshot.hpp"
#include "zel/shared_value.hpp"
#include "zel/zel_window.hpp"

namespace {

// One window's frames.
struct Series {
    zel::Zel_window* window = nullptr;  // null: frames off
    Fl_Window* target = nullptr;        // what a frame captures
    std::vector<Fl_Window*> surfaces;   // must all be drawn and undamaged
    std::string prefix;
    int drawn_step = 0;  // step of the picture drawn last
    int next_frame = 0;  // the multiple of frame_every the next frame waits for
    bool armed = false;  // take_frame is installed as an idle callback for it
};

Series main_frames, phase_frames;

// The first multiple of frame_every above `step`.
int multiple_after(int step) {
    const long long next = (static_cast<long long>(step) / frame_every + 1) * frame_every;
    return static_cast<int>(std::min<long long>(next, INT_MAX));
}

void take_frame(void* data) {
    Series& s = *static_cast<Series*>(data);
    Fl::remove_idle(take_frame, data);
    s.armed = false;
    // A redraw asked since the picture was drawn will call us again.
    if (!s.window->shown()) return;
    for (const Fl_Window* surface : s.surfaces)
        if (!surface->visible_r() || surface->damage()) return;
    if (s.drawn_step < s.next_frame) return;
    // A picture of an unstable lattice is no frame of the run.
    if (lattice_unstable() && s.drawn_step >= zel::load_shared(unstable_step)) return;
    write_frame(s.prefix, *s.target, s.drawn_step);
    s.next_frame = multiple_after(s.drawn_step);
}

// Runs inside a surface's draw, so the frame is left to the next idle
// turn, when the picture is on the screen.
void was_drawn(Series& s, int step) {
    s.drawn_step = step;
    if (step >= s.next_frame && !s.armed) {
        Fl::add_idle(take_frame, &s);
        s.armed = true;
    }
}

}  // namespace

void start_frames(zel::Zel_window& window) {
    if (frame_every <= 0) return;
    main_frames.window = &window;
    main_frames.target = &window.canvas.surface;
    main_frames.surfaces = {&window.canvas.surface};
    main_frames.prefix = frame_prefix;
    main_frames.next_frame = frame_every;
    live_view_drawn = [](int step) { was_drawn(main_frames, step); };
}

void start_phase_frames(Phase_window& window) {
    if (frame_every <= 0) return;
    phase_frames.window = &window;
    phase_frames.target = &window.canvas;
    phase_frames.surfaces = {&window.canvas};
    for (int n = 0; n < 4; ++n) phase_frames.surfaces.push_back(&window.surface(n));
    phase_frames.prefix = frame_prefix + "phase";
    phase_frames.next_frame = frame_every;
    window.drawn = [](int step) { was_drawn(phase_frames, step); };
}
