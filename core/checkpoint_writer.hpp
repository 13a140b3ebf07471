// The writer of checkpoint files (core/checkpoint_format.hpp). The
// populations are never held whole: the writer asks for one z-layer at a
// time (or a few small ones), so a 256^3 lattice in double (2.55 GB) needs
// only a few MiB of buffers beyond the caller's own state. Safe to call
// from any one thread at a time; keeps no state between calls.
#pragma once

#include <functional>
#include <string>

#include "core/checkpoint_format.hpp"

class Run_group;

// Writes the checkpoint `name` of `header`, calling fill_layer(k, buffer)
// for k = 0, 1, … layers−1 in order; the callback fills layout.layer_bytes
// bytes at `buffer` (aligned for the value type) with layer k's nodes,
// x fastest, then y, 19 values per node. The file is written through
// fileio::Durable_replace: to name + ".part" in the same folder (a stale one
// is replaced), synced, renamed onto `name` and the folder synced, so `name`
// holds either its earlier content or the whole new checkpoint, also after a
// crash. A symbolic link, a folder or anything but a regular file at `name`
// makes the write fail before anything is written (a link's target is not
// touched). On failure returns false with the file and the system's error
// text in `reason`, and no .part file is left; `name` and every other file
// are as they were, except when only the final sync of the folder failed (then
// `name` is complete but may not survive a crash, and the reason says so).
// An exception from fill_layer propagates after the .part file is removed.
bool write_checkpoint(const std::string& name, const Checkpoint_header& header,
                      const std::function<void(int layer, void* buffer)>& fill_layer,
                      std::string& reason);

// The same written by every process of `group` together, each filling its
// own layers first_layer .. first_layer + layers - 1 (the checksums of all
// gathered to rank 0, which writes the header and the table): the file of
// one process, byte for byte. Collective; the outcome on every process, the
// reason on rank 0. An exception from fill_layer is passed on once every
// process has given the file up.
bool write_checkpoint(Run_group& group, int first_layer, int layers, const std::string& name,
                      const Checkpoint_header& header,
                      const std::function<void(int layer, void* buffer)>& fill_layer,
                      std::string& reason);
