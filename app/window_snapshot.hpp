// Window snapshots: what a window's drawing surface shows, as a TIFF file
// named after the step counter.
#pragma once

#include <string>

class Fl_Window;
namespace zel {
class Zel_window;
}

// Window snapshot: what the drawing surface of `window`'s canvas shows
// (not the readout strip, the table or the menu), as an uncompressed 8-bit
// RGB TIFF of the surface's size, named prefix + step + ".tif" with the step
// counter `it`, or `step` when given. GUI thread only; the window must be
// shown. True when the file was written; otherwise an existing file of that
// name is left as it was, and one line on standard error names the file and
// the reason unless the previous call failed for the same reason (see
// Snapshot_failures in core/snapshots.hpp).
bool WriteFileGr(const std::string& prefix, zel::Zel_window& window);
bool WriteFileGr(const std::string& prefix, zel::Zel_window& window, int step);

// What `target` (a shown window or subwindow, with its subwindows) shows,
// by the same rules, to prefix + step + ".tif".
bool write_frame(const std::string& prefix, Fl_Window& target, int step);
