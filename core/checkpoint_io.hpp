// What the checkpoint writer, reader and rotation share: the buffers of
// whole layers that reads and writes go through, and the system's error
// text. Not for use outside the checkpoint files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/checkpoint_format.hpp"

namespace checkpoint_io {

// Reads and writes are gathered into pieces of about this size: large
// enough for disk speed, small enough to stay in the cache while hashed.
inline constexpr std::int64_t piece_bytes = std::int64_t(4) << 20;

// A buffer for whole layers, aligned for any value type and for the
// kernel's page copies.
struct Free_deleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char[], Free_deleter>;
inline constexpr std::size_t buffer_alignment = 4096;

// At least `bytes`, in whole pages; null when there is no memory for it.
Buffer allocate(std::int64_t bytes);

// Layers per piece: as many whole layers as fit in piece_bytes, at least one.
std::int64_t layers_per_piece(const Checkpoint_layout& layout);

// The text of errno value `error`; 0, a read or write that made no progress.
std::string system_error(int error);

}  // namespace checkpoint_io
