// Periodic window frames for films of a run: with frame_every > 0 the main
// window's drawing surface is saved as frame_prefix + step + ".tif"
// (WriteFileGr) each time the live view has been drawn at a step that has
// reached or passed the next multiple of frame_every. The step in the name
// is the step counter as it stood when that picture was drawn; multiples
// passed over between two refreshes give one frame. The Phase window, when
// there is one, gets frames of its own by the same rule, of its canvas
// (the four plots and the strip), named frame_prefix + "phase" + step +
// ".tif" with the step of the figures it drew.
//
// GUI thread only. The frame is taken after the refresh that drew the step,
// from an idle turn of the event loop, never inside the refresh itself.
// While a window is hidden no frame of it is taken, nor, once the lattice
// has become unstable (app/instability.hpp), of a picture of that step or
// later. A frame that cannot be written is reported on standard error (once
// for a run of failures with the same reason) and the next multiple is
// awaited.
#pragma once

namespace zel {
class Zel_window;
}
class Phase_window;

// Switches the frames on for `window` when frame_every > 0; otherwise does
// nothing. Call once, after the live view is on the window's canvas.
void start_frames(zel::Zel_window& window);

// The same for the Phase window.
void start_phase_frames(Phase_window& window);
