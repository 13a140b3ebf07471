// Checkpoint files: everything an exact continuation of a run needs, in the
// binary format of docs/checkpoint.md (signature, version, a fixed
// little-endian header with its own checksum, the populations layer by
// layer, then one XXH3-64 checksum per z-layer and a checksum of that table).
//
// The populations are never held whole: the writer asks for one z-layer at a
// time (or a few small ones) and the reader hands them over one at a time,
// so a 256^3 lattice in double (2.55 GB) needs only a few MiB of buffers
// beyond the caller's own state. The pieces an MPI writer needs to place its
// own layers and their checksums in a shared file are public below
// (layout, header bytes, layer and table checksums).
//
// Every function here is safe to call from any one thread at a time; none
// keeps state between calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Run_group;

// Written into every file; the reader refuses any other.
inline constexpr std::uint32_t checkpoint_format_version = 1;
// Populations per node (D3Q19), in the order of docs/checkpoint.md.
inline constexpr int checkpoint_populations = 19;
// Signature, version and fields, padded with zeros, then their checksum.
inline constexpr std::size_t checkpoint_header_bytes = 256;

struct Checkpoint_header {
    std::uint32_t version = checkpoint_format_version;
    std::int64_t step = 0;  // the step counter t of the state held
    // The lattice is nx0 × ny0 × nz0·slabs nodes, slabs stacked along z.
    std::int32_t nx0 = 0, ny0 = 0, nz0 = 0, slabs = 1;
    // 8: the populations f_i as doubles; 4: the solver's float storage, the
    // deviations f_i − w_i as floats.
    std::int32_t value_bytes = 8;
    double tau = 0, Tem = 0, temp_amplitude = 0;
    std::uint64_t seed = 0;
    bool seed_set = false;  // false: the run was seeded from the clock
    // The set-up keys the initial state was built from (reduced units,
    // positions in lattice nodes).
    double rofon = 0, droplet_radius = 0, droplet_density = 0, droplet_x = 0, droplet_y = 0,
           droplet_z = 0, film_half_thickness = 0, film_density = 0, film_z = 0;

    bool operator==(const Checkpoint_header&) const = default;
};

// Byte offsets and sizes in a checkpoint file of a given header. Layer k
// (k = 0 … layers−1, the global z index over all slabs) is at
// payload_offset + k·layer_bytes; its checksum is the little-endian uint64
// at table_offset + 8·k; the table's own checksum follows the last entry and
// ends the file.
struct Checkpoint_layout {
    std::int64_t header_offset = 0;
    std::int64_t header_bytes = 0;
    std::int64_t payload_offset = 0;
    std::int64_t layers = 0;       // nz0·slabs
    std::int64_t layer_nodes = 0;  // nx0·ny0
    std::int64_t layer_bytes = 0;  // nx0·ny0·19·value_bytes
    std::int64_t table_offset = 0;
    std::int64_t table_bytes = 0;  // 8·layers + 8, the table's checksum included
    std::int64_t total_bytes = 0;

    std::int64_t layer_offset(std::int64_t layer) const {
        return payload_offset + layer * layer_bytes;
    }
    std::int64_t layer_checksum_offset(std::int64_t layer) const {
        return table_offset + 8 * layer;
    }
    std::int64_t table_checksum_offset() const { return table_offset + 8 * layers; }
};

// The layout of `header`'s file. False, with the field and the rule it
// breaks in `reason`, when the header is absurd: a size below 1, a value
// size other than 4 or 8, a negative step, an unknown version, or a file too
// large for a 64-bit offset.
bool checkpoint_layout(const Checkpoint_header& header, Checkpoint_layout& layout,
                       std::string& reason);

// The first checkpoint_header_bytes of the file for `header` (its checksum
// included). Does not check the header: see checkpoint_layout.
std::array<unsigned char, checkpoint_header_bytes> encode_checkpoint_header(
    const Checkpoint_header& header);

// The checksum stored for layer `layer` of the payload: XXH3-64 of its
// bytes, seeded with the layer's index so that a layer written at another
// layer's place does not pass.
std::uint64_t checkpoint_layer_checksum(const void* data, std::size_t bytes, std::int64_t layer);

// The checksum after the table: XXH3-64 of the `layers` table entries as
// stored (little-endian), seeded with the header's checksum, which binds the
// payload to its header.
std::uint64_t checkpoint_table_checksum(const std::uint64_t* layer_checksums, std::int64_t layers,
                                        const Checkpoint_header& header);

// prefix + step in decimal, at least six digits padded with "0", + ".chk":
// ("out/chk_", 1500) gives "out/chk_001500.chk" (the rule of
// step_file_name, for 64-bit steps).
std::string checkpoint_name(const std::string& prefix, long long step);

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

// Reads the checkpoint `name`: fills `header`, then calls
// take_layer(k, data) for k = 0 … layers−1 in order, each layer only after
// its checksum matched (`data` holds layout.layer_bytes bytes and is valid
// during the call only). The file is opened read-only and never changed.
// On any fault — cannot be opened, not a checkpoint, unknown version,
// damaged header, absurd sizes, truncated or too long, damaged checksum
// table, damaged layer — returns false with the file and the fault in
// `reason`; the layers before a damaged one have been handed over by then,
// so a caller that must not act on a partial state verifies first.
bool read_checkpoint(const std::string& name, Checkpoint_header& header,
                     const std::function<void(int layer, const void* data)>& take_layer,
                     std::string& reason);

// read_checkpoint of the layers first_layer .. first_layer + layers - 1
// alone (the header, the file's size and the checksum table checked as
// read_checkpoint checks them): what one process of a split lattice reads.
bool read_checkpoint_layers(const std::string& name, int first_layer, int layers,
                            Checkpoint_header& header,
                            const std::function<void(int layer, const void* data)>& take_layer,
                            std::string& reason);

// read_checkpoint without handing anything over: reads the whole file and
// checks every checksum. True when the file is a whole, undamaged checkpoint.
bool verify_checkpoint(const std::string& name, Checkpoint_header& header, std::string& reason);

// What a reader of some layers needs first, read from `name` (opened
// read-only): the header, its layout and the layer checksums of the table,
// all checked as read_checkpoint checks them (signature, version, header
// checksum, fields, the file's size, the table's checksum); the layers
// themselves are not read. False with the file and the fault in `reason`.
bool read_checkpoint_index(const std::string& name, Checkpoint_header& header,
                           Checkpoint_layout& layout, std::vector<std::uint64_t>& table,
                           std::string& reason);

// Rotation, called once checkpoint_name(prefix, newest_step) is safely on
// disk. Among the regular files in prefix's folder named exactly as
// checkpoint_name names a step, keeps the `keep` with the largest steps not
// above newest_step and removes the other such files. Files of larger steps,
// symbolic links, folders, .part files and every other name are never
// touched. Removes nothing when keep < 1 or the newest checkpoint is not
// there. `report` gets one line ("removed <file>", "cannot remove <file>:
// <error>", …) per action or refusal, and stays empty when there was
// nothing to do.
void remove_older_checkpoints(const std::string& prefix, int keep, long long newest_step,
                              std::string& report);
