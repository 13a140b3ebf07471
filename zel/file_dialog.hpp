// The modal save-file dialog of the canvas menu.
//
// GUI thread only; not re-entrant (one shared path buffer).
#pragma once

namespace zel {

// The dialog's path buffer: the default name when the dialog opens, the
// chosen path when it returns.
extern char File_Name_str[256];

// Shows a modal save-file dialog starting in the current folder with
// `default_name` filled in. `filter` is a list of (description, pattern)
// string pairs, each string ended by a NUL and the list by one more NUL,
// e.g. "Tiff Files\0*.tif\0All Files\0*.*\0"; the first pair is in force.
// `title` null gives the dialog's own caption. Returns File_Name_str holding
// the chosen absolute path, or null when the user cancelled, the dialog
// failed, or the path does not fit in File_Name_str.
const char* file_dialog(const char* title, const char* filter, const char* default_name);

// The same on FLTK's own file chooser (fl_file_chooser, absolute path);
// returns its result, null if cancelled.
const char* file_dialog_f(const char* title, const char* filter, const char* default_name);

}  // namespace zel
