// The reader of checkpoint files (core/checkpoint_format.hpp): the whole
// state, one process's layers, a check of the whole file, or the index a
// reader of some layers needs first. The layers are handed over one at a
// time, so a 256^3 lattice in double (2.55 GB) needs only a few MiB of
// buffers beyond the caller's own state. Safe to call from any one thread
// at a time; keeps no state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/checkpoint_format.hpp"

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
