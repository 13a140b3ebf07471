#include "core/checkpoint_io.hpp"

#include <algorithm>
#include <cstring>

namespace checkpoint_io {

std::string system_error(int error) {
    return error ? std::strerror(error) : "no progress";
}

Buffer allocate(std::int64_t bytes) {
    const std::size_t rounded =
        (std::size_t(bytes) + buffer_alignment - 1) / buffer_alignment * buffer_alignment;
    return Buffer(static_cast<unsigned char*>(std::aligned_alloc(buffer_alignment, rounded)));
}

std::int64_t layers_per_piece(const Checkpoint_layout& layout) {
    return std::clamp<std::int64_t>(piece_bytes / layout.layer_bytes, 1, layout.layers);
}

}  // namespace checkpoint_io
