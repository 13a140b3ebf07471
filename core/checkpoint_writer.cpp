#include "core/checkpoint_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "core/checkpoint_encoding.hpp"
#include "core/checkpoint_io.hpp"
#include "core/run_group.hpp"

using checkpoint_encoding::Header_bytes;
using checkpoint_encoding::put_u64;
using checkpoint_io::allocate;
using checkpoint_io::Buffer;
using checkpoint_io::layers_per_piece;

bool write_checkpoint(Run_group& group, int first_layer, int layers, const std::string& name,
                      const Checkpoint_header& header,
                      const std::function<void(int layer, void* buffer)>& fill_layer,
                      std::string& reason) {
    const std::string failed = "checkpoint " + name + " not written: ";
    Checkpoint_layout layout;
    std::string fault;
    if (!checkpoint_layout(header, layout, fault)) {
        reason = failed + "the header is not valid: " + fault;
        return false;
    }
    // Everything but the data goes through the group's file: the checks of
    // the name, the temporary file, the syncs and the rename.
    std::unique_ptr<Group_file> file = group.create(name, layout.total_bytes, fault);
    if (!file) {
        reason = failed + fault;
        return false;
    }
    if (group.rank() == 0) {
        const Header_bytes bytes = encode_checkpoint_header(header);
        file->write_at(0, bytes.data(), std::int64_t(bytes.size()));
    }

    // This process's layers, in pieces of whole layers; a failure to fill
    // one (or an exception, passed on once every process gave the file up)
    // ends the filling but not the group's protocol.
    const std::int64_t per_piece = layers_per_piece(layout);
    Buffer buffer = allocate(per_piece * layout.layer_bytes);
    std::string failure = buffer ? "" : "no memory for a buffer of the layers";
    std::exception_ptr thrown;
    std::vector<std::uint64_t> mine(std::size_t(std::max(layers, 0)));
    for (std::int64_t first = 0; first < layers && failure.empty(); first += per_piece) {
        const std::int64_t count = std::min<std::int64_t>(per_piece, layers - first);
        try {
            for (std::int64_t j = 0; j < count; ++j) {
                const std::int64_t k = first_layer + first + j;
                unsigned char* data = buffer.get() + j * layout.layer_bytes;
                fill_layer(static_cast<int>(k), data);
                mine[first + j] =
                    checkpoint_layer_checksum(data, std::size_t(layout.layer_bytes), k);
            }
        } catch (const std::exception& e) {
            thrown = std::current_exception();
            failure = e.what();
            break;
        } catch (...) {
            thrown = std::current_exception();
            failure = "the layers could not be filled";
            break;
        }
        file->write_at(layout.layer_offset(first_layer + first), buffer.get(),
                       count * layout.layer_bytes);
    }

    // The table of every layer's checksum, and its own, by rank 0.
    std::vector<std::uint64_t> table(group.rank() == 0 ? std::size_t(layout.layers) : 0);
    group.gather_layers(mine.data(), sizeof(std::uint64_t), layers, table.data());
    if (group.rank() == 0) {
        std::vector<unsigned char> stored(static_cast<std::size_t>(layout.table_bytes));
        for (std::int64_t k = 0; k < layout.layers; ++k) put_u64(stored.data() + 8 * k, table[k]);
        put_u64(stored.data() + 8 * layout.layers,
                checkpoint_table_checksum(table.data(), layout.layers, header));
        file->write_at(layout.table_offset, stored.data(), layout.table_bytes);
    }

    bool replaced = false;
    const bool committed = file->commit(fault, replaced, failure);
    if (thrown) std::rethrow_exception(thrown);
    if (!committed) {
        reason = replaced ? "checkpoint " + fault : failed + fault;
        return false;
    }
    return true;
}

bool write_checkpoint(const std::string& name, const Checkpoint_header& header,
                      const std::function<void(int layer, void* buffer)>& fill_layer,
                      std::string& reason) {
    Solo_group alone;
    Checkpoint_layout layout;
    std::string fault;
    const int layers = checkpoint_layout(header, layout, fault) ? int(layout.layers) : 0;
    return write_checkpoint(alone, 0, layers, name, header, fill_layer, reason);
}
