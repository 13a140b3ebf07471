// Saving what a window shows as an RGB TIFF image.
//
// GUI thread only; not re-entrant (one shared capture buffer).
#pragma once

#include <FL/Fl_Window.H>

#include <string>

namespace zel {

// TIFF compression codes used by the canvas menu and the window snapshots.
inline constexpr int compression_none = 1;
inline constexpr int compression_deflate = 32946;  // libtiff's COMPRESSION_DEFLATE

// Writes the pixels of the shown window `win` to `filename` as an 8-bit RGB
// TIFF with the given compression code, row 0 the window's top row. Pending
// redraws are flushed first; nothing is drawn anew. Returns false, having
// written nothing usable, when `win` is not shown (one line on standard
// error), when libtiff cannot open the file ("TIFFOpen" through libtiff's
// error reporter) or when a row or the final flush cannot be written.
bool grabbing_(Fl_Window* win, const char* filename, int compression);

// Captures `win` into `path` without ever leaving `path` damaged, through
// fileio::Durable_replace: the image goes to a temporary file beside it,
// which is synced and then replaces it; a name that is a symbolic link is
// refused (the file it points to is not touched). On failure returns false
// with `reason` saying what went wrong; an existing file is left as it was,
// and no file appears under a new name.
bool grab_to_file(Fl_Window* win, const char* path, int compression, std::string& reason);

}  // namespace zel
