#include "app/window_snapshot.hpp"

#include "app/globals.hpp"
#include "core/snapshots.hpp"
#include "zel/canvas.hpp"
#include "zel/grabbing.hpp"
#include "zel/shared_value.hpp"
#include "zel/zel_window.hpp"

bool WriteFileGr(const std::string& prefix, zel::Zel_window& window) {
    return WriteFileGr(prefix, window, zel::load_shared(it));
}

bool WriteFileGr(const std::string& prefix, zel::Zel_window& window, int step) {
    // As the canvas menu captures it: the drawing surface, without the
    // readout strip.
    return write_frame(prefix, window.canvas.surface, step);
}

bool write_frame(const std::string& prefix, Fl_Window& target, int step) {
    const std::string name = step_file_name(prefix, step, ".tif");
    static Snapshot_failures failures("window snapshot", program_name);
    std::string reason;
    if (zel::grab_to_file(&target, name.c_str(), zel::compression_none, reason)) {
        failures.written(name);
        return true;
    }
    failures.failed(name, reason);
    return false;
}
