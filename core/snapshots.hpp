// Snapshot files of a run, named after the step counter `it`.
//
// Volume snapshots (MetaImage, header and data in one ".mhd" file): the
// interior of the density field as 32-bit little-endian floats, x fastest,
// the second slab stacked on the first along z. Each writer packs the
// field into the staging buffer `tmp`, writes header and data to a
// temporary name in the same folder and renames it into place, so a failed
// snapshot never replaces an earlier good one. Not thread-safe: `tmp` is
// shared, and the fields must not change while a snapshot is taken (call
// from the worker between two compute calls).
#pragma once

#include <string>

// prefix + step in decimal, right-aligned in at least six characters padded
// with "0", + extension: ("ro", 1500, ".mhd") gives "ro001500.mhd"; seven or
// more digits are written in full.
std::string step_file_name(const std::string& prefix, int step, const std::string& extension);

// The seven text lines that head a volume of nx0 x ny0 x layers floats,
// the data following at once (a writer of its own layers puts layer z at
// this text's length + 4 * nx0 * ny0 * z).
std::string volume_header(int nx0, int ny0, int layers);

// The whole domain (every slab) to prefix + step + ".mhd". True when the
// whole file was written; otherwise the reason is on standard error and no
// file under the final name was created or replaced.
bool WriteFileView2(const std::string& prefix);

// The first slab only, to "z" + step + ".mhd"; the argument is not used.
// Same result and failure rules as WriteFileView2.
bool WriteFileView(const std::string& unused);
