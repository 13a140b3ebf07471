#include "app/window_snapshot.hpp"

#include "core/globals.hpp"
#include "core/snapshots.hpp"
#include "zel/canvas.hpp"
#include "zel/grabbing.hpp"
#include "zel/shared_value.hpp"
#include "zel/zel_window.hpp"

bool WriteFileGr(const std::string& prefix, zel::Zel_window& window) {
    return WriteFileGr(prefix, window, zel::load_shared(it));
}

bool WriteFileGr(const std::string& prefix, zel::Zel_window& window, int step) {
    const std::string name = step_file_name(prefix, step, ".tif");
    // As the canvas menu captures it: the drawing surface, without the
    // readout strip.
    static Snapshot_failures failures("window snapshot");
    std::string reason;
    if (zel::grab_to_file(&window.canvas.surface, name.c_str(), zel::compression_none, reason)) {
        failures.written(name);
        return true;
    }
    failures.failed(name, reason);
    return false;
}
