/*
 * Writes a lattice state to one file and reads it back against checksums: a fixed-size header, the
 * z-layers one after another, then a table of layer checksums. checkpoint_layout derives the
 * offsets from the header for both directions. A writer fills and hashes its layers piece by
 * piece, rank 0 adds the header and the gathered table, and the commit comes last. A reader passes
 * open_checkpoint before it touches a layer, then hashes each layer before handing it over. The
 * checksums are chained: the header's seeds the table's, and a layer's index seeds its own.
 */
#include "core/checkpoint.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#if defined(__x86_64__)
// The library's run-time choice of SSE2, AVX2 or AVX-512; same hashes.
#include <xxh_x86dispatch.h>
#else
#include <xxhash.h>
#endif

#include "core/run_group.hpp"

// The payload goes to the file as the callbacks' memory holds it, and the
// format is little-endian.
static_assert(std::endian::native == std::endian::little,
              "the checkpoint payload is little-endian");

namespace {

constexpr unsigned char signature[10] = {0x89, 'K', 'V', 'C', 'H', 'K', '\r', '\n', 0x1a, '\n'};

// Byte offsets of the header fields (docs/checkpoint.md); everything from
// reserved_at up to checksum_at is zero.
enum Header_offset : std::size_t {
    // The signature ends at byte 10, so bytes 10 and 11 are a gap that must be zero too;
    // decode_header checks it apart from the reserved range.
    version_at = 12,
    step_at = 16,
    nx0_at = 24,
    ny0_at = 28,
    nz0_at = 32,
    slabs_at = 36,
    value_bytes_at = 40,
    flags_at = 44,
    seed_at = 48,
    tau_at = 56,
    Tem_at = 64,
    temp_amplitude_at = 72,
    rofon_at = 80,
    droplet_radius_at = 88,
    droplet_density_at = 96,
    droplet_x_at = 104,
    droplet_y_at = 112,
    droplet_z_at = 120,
    film_half_thickness_at = 128,
    film_density_at = 136,
    film_z_at = 144,
    reserved_at = 152,
    checksum_at = checkpoint_header_bytes - 8,
};
// Bit 0 of the flags. It keeps a seed that was set to 0 distinct from no seed at all, since the
// seed field is written in both cases.
constexpr std::uint32_t flag_seed_set = 1;

// Reads and writes are gathered into pieces of about this size: large
// enough for disk speed, small enough to stay in the cache while hashed.
constexpr std::int64_t piece_bytes = std::int64_t(4) << 20;

// Reads of a layer go in calls of at most this size: within the kernel's
// read-ahead window, so each call finds its pages on their way, and small
// enough to stay in the cache for the hash (measured: about 20 % faster
// than whole 10 MB layers in one call).
constexpr std::int64_t read_call_bytes = std::int64_t(2) << 20;

using Header_bytes = std::array<unsigned char, checkpoint_header_bytes>;

// Lowest byte first, by shifts, so the result does not depend on the host's byte order: 0x01020304
// is stored as 04 03 02 01.
void put_u32(unsigned char* at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) at[b] = static_cast<unsigned char>(v >> (8 * b));
}
void put_u64(unsigned char* at, std::uint64_t v) {
    for (int b = 0; b < 8; ++b) at[b] = static_cast<unsigned char>(v >> (8 * b));
}
std::uint32_t get_u32(const unsigned char* at) {
    std::uint32_t v = 0;
    // The byte is widened before the shift; as a plain int, a byte of 0x80 or more shifted by 24
    // would run into the sign bit.
    for (int b = 0; b < 4; ++b) v |= std::uint32_t(at[b]) << (8 * b);
    return v;
}
std::uint64_t get_u64(const unsigned char* at) {
    std::uint64_t v = 0;
    // Widened to 64 bits first, because shifts of up to 56 do not fit an int.
    for (int b = 0; b < 8; ++b) v |= std::uint64_t(at[b]) << (8 * b);
    return v;
}

// Ties a header offset to the member stored there. Encoding and decoding loop over the same table,
// so a field listed once is both written and read, at the same place.
struct Double_field {
    std::size_t at;
    double Checkpoint_header::*member;
};
constexpr Double_field double_fields[] = {
    {tau_at, &Checkpoint_header::tau},
    {Tem_at, &Checkpoint_header::Tem},
    {temp_amplitude_at, &Checkpoint_header::temp_amplitude},
    {rofon_at, &Checkpoint_header::rofon},
    {droplet_radius_at, &Checkpoint_header::droplet_radius},
    {droplet_density_at, &Checkpoint_header::droplet_density},
    {droplet_x_at, &Checkpoint_header::droplet_x},
    {droplet_y_at, &Checkpoint_header::droplet_y},
    {droplet_z_at, &Checkpoint_header::droplet_z},
    {film_half_thickness_at, &Checkpoint_header::film_half_thickness},
    {film_density_at, &Checkpoint_header::film_density},
    {film_z_at, &Checkpoint_header::film_z},
};

// As Double_field, for the 32-bit integers; the name is what checkpoint_layout puts in its message
// when the value is out of range.
struct Int_field {
    std::size_t at;
    std::int32_t Checkpoint_header::*member;
    const char* name;
};
constexpr Int_field int_fields[] = {
    {nx0_at, &Checkpoint_header::nx0, "nx0"},
    {ny0_at, &Checkpoint_header::ny0, "ny0"},
    {nz0_at, &Checkpoint_header::nz0, "nz0"},
    {slabs_at, &Checkpoint_header::slabs, "slabs"},
    {value_bytes_at, &Checkpoint_header::value_bytes, "value_bytes"},
};

// Covers everything before the checksum field, the signature and the reserved bytes included, but
// not the field itself. When encoding it must therefore be computed after all other fields are in
// place.
std::uint64_t header_checksum(const unsigned char* bytes) {
    return XXH3_64bits(bytes, checksum_at);
}

// The fields of a header block whose signature, version and checksum have
// been checked. False when a reserved byte or flag is set.
bool decode_header(const unsigned char* bytes, Checkpoint_header& header, std::string& fault) {
    // The caller's header is overwritten before the flags and reserved bytes are judged, so after
    // a false return it holds decoded values that must not be used.
    header = Checkpoint_header{};
    header.version = get_u32(bytes + version_at);
    header.step = static_cast<std::int64_t>(get_u64(bytes + step_at));
    for (const auto& f : int_fields)
        header.*f.member = static_cast<std::int32_t>(get_u32(bytes + f.at));
    const std::uint32_t flags = get_u32(bytes + flags_at);
    header.seed_set = (flags & flag_seed_set) != 0;
    header.seed = get_u64(bytes + seed_at);
    for (const auto& f : double_fields)
        header.*f.member = std::bit_cast<double>(get_u64(bytes + f.at));
    // Any bit besides the known one is refused, not ignored: flags of 3 have the seed bit and an
    // unknown one, and the header fails.
    if ((flags & ~flag_seed_set) != 0) {
        fault = "unknown flags " + std::to_string(flags) + " (only 1, a set seed, is known)";
        return false;
    }
    const bool reserved_zero = bytes[10] == 0 && bytes[11] == 0 &&
                               std::all_of(bytes + reserved_at, bytes + checksum_at,
                                           [](unsigned char b) { return b == 0; });
    if (!reserved_zero) {
        fault = "reserved header bytes are not zero";
        return false;
    }
    return true;
}

std::string system_error(int error) {
    // An error of 0 is how read_all marks the end of the file; strerror(0) would put a text of
    // success into a failure message.
    return error ? std::strerror(error) : "no progress";
}

// A buffer for whole layers, aligned for any value type and for the
// kernel's page copies.
struct Free_deleter {
    // The memory comes from std::aligned_alloc, so it has to go back through free; the default
    // delete[] would not match.
    void operator()(unsigned char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char[], Free_deleter>;
constexpr std::size_t buffer_alignment = 4096;

// Gives an empty Buffer when there is no memory, and does not throw; callers test for that. The
// contents are uninitialized.
Buffer allocate(std::int64_t bytes) {
    // Rounded up to a multiple of the alignment, as aligned_alloc asks: 5000 bytes become 2 * 4096
    // = 8192.
    const std::size_t rounded =
        (std::size_t(bytes) + buffer_alignment - 1) / buffer_alignment * buffer_alignment;
    return Buffer(static_cast<unsigned char*>(std::aligned_alloc(buffer_alignment, rounded)));
}

// Layers per piece: as many whole layers as fit in piece_bytes, at least one.
std::int64_t layers_per_piece(const Checkpoint_layout& layout) {
    // A layer of 1,000,000 bytes gives 4 per piece; one of 10,000,000 gives 0, raised to 1. The
    // cap at the layer count spares a small file an oversized buffer. It needs a layout that
    // checkpoint_layout filled, where both numbers are at least 1.
    return std::clamp<std::int64_t>(piece_bytes / layout.layer_bytes, 1, layout.layers);
}

// Reads all `bytes` at `offset`; false with errno set (0 at end of file).
bool read_all(int fd, unsigned char* data, std::int64_t bytes, std::int64_t offset) {
    while (bytes > 0) {
        // pread takes its offset as an argument and leaves the descriptor's own position alone. It
        // may return fewer bytes than asked for, so the loop moves on by what really arrived.
        const ssize_t n = ::pread(fd, data, std::size_t(std::min(bytes, read_call_bytes)), offset);
        if (n < 0) {
            // A signal interrupted the call before any byte was read; the same range is asked for
            // again.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = 0;
            return false;
        }
        data += n;
        bytes -= n;
        offset += n;
    }
    return true;
}

// Owns one descriptor and closes it when it goes out of scope, so the early returns of the readers
// need no cleanup. Copying is forbidden because two owners would close the same number twice. -1
// stands for none.
class File_descriptor {
  public:
    explicit File_descriptor(int fd = -1) : fd_(fd) {}
    ~File_descriptor() { reset(); }
    File_descriptor(const File_descriptor&) = delete;
    File_descriptor& operator=(const File_descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; errno of a failed close is kept for the caller.
    bool close() {
        // The member is set to -1 before the close, so the destructor cannot close the number
        // again, which may by then belong to another file. Without an open descriptor the result
        // is true.
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// The pieces of a checkpoint's file name: the folder to open, the file's
// name in it.
struct Folder_and_file {
    std::string folder, file;
};

// "run/chk_x" gives "run" and "chk_x"; a bare "chk_x" has an empty parent path, which becomes "."
// so that it can be opened as a folder.
Folder_and_file split(const std::string& name) {
    const std::filesystem::path path(name);
    const std::string folder = path.parent_path().string();
    return {folder.empty() ? "." : folder, path.filename().string()};
}

// The header, layout and checksum table of an open checkpoint, checked in
// the order that names the first fault: signature, version, size of the
// header, its checksum, its fields, the file's size, the table.
bool open_checkpoint(const std::string& name, int fd, Checkpoint_header& header,
                     Checkpoint_layout& layout, std::vector<std::uint64_t>& table,
                     std::string& reason) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        reason = name + ": cannot read its status: " + system_error(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        reason = name + " is a folder, not a checkpoint";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = name + " is not a regular file, not a checkpoint";
        return false;
    }
    const std::int64_t size = st.st_size;
    Header_bytes bytes{};
    // A file shorter than a header is read only as far as it goes and the rest of the block stays
    // zero, so the checks below can still tell a foreign file from a truncated checkpoint.
    const std::int64_t have = std::min<std::int64_t>(size, checkpoint_header_bytes);
    if (!read_all(fd, bytes.data(), have, 0)) {
        reason = name + ": cannot read its header: " + system_error(errno);
        return false;
    }
    if (size < std::int64_t(sizeof signature) ||
        std::memcmp(bytes.data(), signature, sizeof signature) != 0) {
        reason = name + " is not a checkpoint (it does not begin with the checkpoint signature)";
        return false;
    }
    if (size < std::int64_t(version_at + 4)) {
        reason = name + " is truncated: " + std::to_string(size) +
                 " bytes, ending before its format version";
        return false;
    }
    // The version is judged before the header's size and checksum, so a file of another version is
    // reported as that and not as damaged.
    const std::uint32_t version = get_u32(bytes.data() + version_at);
    if (version != checkpoint_format_version) {
        reason = name + ": checkpoint format version " + std::to_string(version) +
                 " is not known (this program reads version " +
                 std::to_string(checkpoint_format_version) + ")";
        return false;
    }
    if (size < std::int64_t(checkpoint_header_bytes)) {
        reason = name + " is truncated: " + std::to_string(size) + " bytes, less than its " +
                 std::to_string(checkpoint_header_bytes) + "-byte header";
        return false;
    }
    if (header_checksum(bytes.data()) != get_u64(bytes.data() + checksum_at)) {
        reason = name + ": the header is damaged (its checksum does not match)";
        return false;
    }
    std::string fault;
    // The layout is worked out only if the decoding succeeded, and it repeats the range checks: a
    // matching checksum shows that the bytes are as written, not that the values make sense.
    if (!decode_header(bytes.data(), header, fault) || !checkpoint_layout(header, layout, fault)) {
        reason = name + ": the header is not valid: " + fault;
        return false;
    }
    // The exact size is required before the table is allocated, so the layer count used for that
    // allocation is one the file really has room for.
    if (size != layout.total_bytes) {
        const bool shorter = size < layout.total_bytes;
        reason = name + (shorter ? " is truncated: " : " is too long: ") + std::to_string(size) +
                 " bytes where its header gives " + std::to_string(layout.total_bytes);
        return false;
    }
    std::vector<unsigned char> stored(static_cast<std::size_t>(layout.table_bytes));
    if (!read_all(fd, stored.data(), layout.table_bytes, layout.table_offset)) {
        reason = name + ": cannot read its checksum table: " + system_error(errno);
        return false;
    }
    table.resize(static_cast<std::size_t>(layout.layers));
    // The table holds one 8-byte entry per layer and then its own checksum, hence the read at 8 *
    // layers below. With 128 layers that is byte 1024 of a table of 1032.
    for (std::int64_t k = 0; k < layout.layers; ++k) table[k] = get_u64(stored.data() + 8 * k);
    if (checkpoint_table_checksum(table.data(), layout.layers, header) !=
        get_u64(stored.data() + 8 * layout.layers)) {
        reason = name + ": the table of layer checksums is damaged (its checksum does not match)";
        return false;
    }
    return true;
}

// Common part of the reading functions. A null take_layer reads and hashes without handing
// anything over; a negative count means all layers from `from` on. Layers arrive in rising order
// on the calling thread. If a later layer turns out to be damaged, earlier ones have already been
// delivered, so a caller must drop what it took when the result is false.
bool read_layers(const std::string& name, Checkpoint_header& header,
                 const std::function<void(int layer, const void* data)>* take_layer,
                 std::string& reason, std::int64_t from = 0, std::int64_t count = -1) {
    // Non-blocking so that a FIFO under the name is refused, not waited on.
    File_descriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        reason = name + ": cannot open it: " + system_error(errno);
        return false;
    }
    Checkpoint_layout layout;
    std::vector<std::uint64_t> table;
    if (!open_checkpoint(name, file.get(), header, layout, table, reason)) return false;
    if (count < 0) count = layout.layers - from;
    if (from < 0 || from + count > layout.layers) {
        reason = name + ": it holds layers 0 to " + std::to_string(layout.layers - 1) + ", not " +
                 std::to_string(from) + " to " + std::to_string(from + count - 1);
        return false;
    }
    const std::int64_t end = from + count;

    // Two pieces: the next is read by a helper thread while this one is
    // hashed and handed over, so that the disk and the hashing overlap.
    const std::int64_t per_piece = layers_per_piece(layout);
    const std::int64_t piece_size = per_piece * layout.layer_bytes;
    // The two buffers take turns: while one is hashed, the other is filled.
    Buffer buffers[2] = {allocate(piece_size), allocate(piece_size)};
    if (!buffers[0] || !buffers[1]) {
        reason =
            name + ": no memory for two layer buffers of " + std::to_string(piece_size) + " bytes";
        return false;
    }
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    struct Piece_read {
        bool ok;
        int error;
    };
    const int fd = file.get();
    const auto start_reading = [&](std::int64_t first, int slot) {
        // The last piece may be shorter: 10 layers at 4 per piece are read as 4, 4 and 2.
        const std::int64_t count = std::min(per_piece, end - first);
        unsigned char* into = buffers[slot].get();
        const std::int64_t offset = layout.layer_offset(first);
        return std::async(std::launch::async,
                          [fd, into, offset, bytes = count * layout.layer_bytes] {
                              // errno belongs to the thread that made the call, so it is picked up
                              // here in the helper and travels back with the result.
                              const bool ok = read_all(fd, into, bytes, offset);
                              return Piece_read{ok, ok ? 0 : errno};
                          });
    };
    // Declared after the buffers: an early return waits for the read in
    // flight before they go.
    if (count == 0) return true;
    std::future<Piece_read> pending = start_reading(from, 0);
    for (std::int64_t first = from, slot = 0; first < end; first += per_piece, slot ^= 1) {
        // Waits for the read into this slot. Nothing in the buffer may be touched before, and
        // get() also leaves `pending` free for the next read.
        const Piece_read got = pending.get();
        if (!got.ok) {
            // The message names the first layer of the piece; the failing read may lie in a later
            // layer of the same piece.
            reason = name + ": cannot read layer " + std::to_string(first) + ": " +
                     system_error(got.error);
            return false;
        }
        // The next read goes into the other buffer, whose layers were finished in the previous
        // round. Starting it before the hashing below is what makes the two overlap.
        if (first + per_piece < end) pending = start_reading(first + per_piece, int(slot ^ 1));
        const std::int64_t in_piece = std::min(per_piece, end - first);
        for (std::int64_t j = 0; j < in_piece; ++j) {
            const std::int64_t k = first + j;
            const unsigned char* data = buffers[slot].get() + j * layout.layer_bytes;
            // The check comes before the callback, so a damaged layer is not handed over. The
            // index k is the layer's place in the whole file, also when only a range is read,
            // because the writer seeded the hash with it.
            if (checkpoint_layer_checksum(data, std::size_t(layout.layer_bytes), k) != table[k]) {
                reason = name + ": layer " + std::to_string(k) + " (of " +
                         std::to_string(layout.layers) +
                         " z-layers) is damaged (its checksum does not match)";
                return false;
            }
            // The pointer is good only during the call: the buffer is filled again two pieces
            // later and freed at the end.
            if (take_layer) (*take_layer)(static_cast<int>(k), data);
        }
    }
    return true;
}

// Refuses an empty text, signs and spaces, which leaves std::stoll in remove_older_checkpoints
// nothing it could reject as not a number.
bool is_digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Checks the header's values and derives the sizes and offsets from them. The writer and the
// reader both go through here, so a header that one accepts suits the other. The layout is filled
// in only on success.
bool checkpoint_layout(const Checkpoint_header& header, Checkpoint_layout& layout,
                       std::string& reason) {
    if (header.version != checkpoint_format_version) {
        reason = "format version " + std::to_string(header.version) + " (only " +
                 std::to_string(checkpoint_format_version) + " is known)";
        return false;
    }
    if (header.step < 0) {
        reason = "step = " + std::to_string(header.step) + ": must not be negative";
        return false;
    }
    for (const auto& f : int_fields) {
        // value_bytes shares the table for its offset but has a stricter rule of its own below, so
        // it is passed over here.
        if (f.member != &Checkpoint_header::value_bytes && header.*f.member < 1) {
            reason = std::string(f.name) + " = " + std::to_string(header.*f.member) +
                     ": must be at least 1";
            return false;
        }
    }
    if (header.value_bytes != 4 && header.value_bytes != 8) {
        reason = "value_bytes = " + std::to_string(header.value_bytes) + ": must be 4 or 8";
        return false;
    }
    // Every size below is a product of positive factors: checked for
    // overflow of a signed 64-bit file offset, and the layer count for the
    // int the layer callbacks take.
    std::int64_t layers = 0, layer_nodes = 0, layer_bytes = 0, payload = 0, total = 0;
    // The builtins return true on overflow and || stops at the first one, so each product is used
    // further only once it is known to be exact. For nx0 = ny0 = nz0 = 64 and 2 slabs there are
    // 128 layers of 4096 nodes. The layer limit also keeps 8 * layers + 8 far from overflow.
    const bool overflow =
        __builtin_mul_overflow(std::int64_t(header.nz0), std::int64_t(header.slabs), &layers) ||
        layers > INT_MAX ||
        __builtin_mul_overflow(std::int64_t(header.nx0), std::int64_t(header.ny0), &layer_nodes) ||
        __builtin_mul_overflow(
            layer_nodes, std::int64_t(checkpoint_populations) * header.value_bytes, &layer_bytes) ||
        __builtin_mul_overflow(layers, layer_bytes, &payload) ||
        __builtin_add_overflow(payload, std::int64_t(checkpoint_header_bytes) + 8 * layers + 8,
                               &total);
    if (overflow) {
        reason = "a lattice of " + std::to_string(header.nx0) + " x " + std::to_string(header.ny0) +
                 " x " + std::to_string(header.nz0) + "*" + std::to_string(header.slabs) +
                 " nodes is too large for a checkpoint file";
        return false;
    }
    layout.header_offset = 0;
    layout.header_bytes = checkpoint_header_bytes;
    layout.payload_offset = checkpoint_header_bytes;
    layout.layers = layers;
    layout.layer_nodes = layer_nodes;
    layout.layer_bytes = layer_bytes;
    layout.table_offset = layout.payload_offset + payload;
    // Eight bytes for each layer's checksum and eight more for the checksum of the table itself.
    layout.table_bytes = 8 * layers + 8;
    layout.total_bytes = total;
    return true;
}

std::array<unsigned char, checkpoint_header_bytes> encode_checkpoint_header(
    const Checkpoint_header& header) {
    // Starts from zeros, so the gap after the signature and the reserved range are zero without
    // further work, as decode_header demands.
    Header_bytes bytes{};
    std::memcpy(bytes.data(), signature, sizeof signature);
    put_u32(bytes.data() + version_at, header.version);
    put_u64(bytes.data() + step_at, static_cast<std::uint64_t>(header.step));
    for (const auto& f : int_fields)
        put_u32(bytes.data() + f.at, static_cast<std::uint32_t>(header.*f.member));
    put_u32(bytes.data() + flags_at, header.seed_set ? flag_seed_set : 0);
    put_u64(bytes.data() + seed_at, header.seed);
    for (const auto& f : double_fields)
        put_u64(bytes.data() + f.at, std::bit_cast<std::uint64_t>(header.*f.member));
    // Last, because it hashes the bytes written above; a field stored after this line would make
    // the header fail its own check.
    put_u64(bytes.data() + checksum_at, header_checksum(bytes.data()));
    return bytes;
}

// The layer's index is the seed, so two layers with equal contents have different checksums, and
// layers that changed places in the file are noticed.
std::uint64_t checkpoint_layer_checksum(const void* data, std::size_t bytes, std::int64_t layer) {
    return XXH3_64bits_withSeed(data, bytes, static_cast<XXH64_hash_t>(layer));
}

// The seed is the header's checksum, which binds the table to its header: a table taken from a
// file with other parameters does not match. A reader encodes its decoded header again to get the
// seed. That gives back the same bytes because decode_header refuses unknown flags and non-zero
// reserved bytes.
std::uint64_t checkpoint_table_checksum(const std::uint64_t* layer_checksums, std::int64_t layers,
                                        const Checkpoint_header& header) {
    const Header_bytes bytes = encode_checkpoint_header(header);
    // The entries are hashed as the file stores them: the host is
    // little-endian (asserted above), so the array is those bytes.
    return XXH3_64bits_withSeed(layer_checksums, std::size_t(layers) * 8,
                                get_u64(bytes.data() + checksum_at));
}

std::string checkpoint_name(const std::string& prefix, long long step) {
    char digits[32];
    // At least six digits, filled with zeros: step 1500 gives "001500", while 12345678 keeps its
    // eight digits. With equal widths the names sort by step. The array has room for any long
    // long.
    std::snprintf(digits, sizeof digits, "%06lld", step);
    return prefix + digits + ".chk";
}

// Each process of the group calls this with its own range of layers and the same header. Once the
// file is created, each one goes through the gathering and the commit, even after a failure of its
// own, since leaving early would break the steps the processes take together.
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
    // Missing memory is treated like a failed fill: the text keeps the loop from starting and is
    // handed to the commit, where a plain return would skip the shared steps.
    std::string failure = buffer ? "" : "no memory for a buffer of the layers";
    std::exception_ptr thrown;
    // Checksums of this process's layers, counted from its own first layer. A process may have
    // none, and a negative count is taken as none.
    std::vector<std::uint64_t> mine(std::size_t(std::max(layers, 0)));
    for (std::int64_t first = 0; first < layers && failure.empty(); first += per_piece) {
        const std::int64_t count = std::min<std::int64_t>(per_piece, layers - first);
        try {
            for (std::int64_t j = 0; j < count; ++j) {
                // k counts through the whole lattice and serves the callback and the hash; first +
                // j counts within this process and serves `mine`.
                const std::int64_t k = first_layer + first + j;
                unsigned char* data = buffer.get() + j * layout.layer_bytes;
                fill_layer(static_cast<int>(k), data);
                // Hashed from the very buffer that is written below, so the checksum describes the
                // bytes meant for the file.
                mine[first + j] =
                    checkpoint_layer_checksum(data, std::size_t(layout.layer_bytes), k);
            }
        } catch (const std::exception& e) {
            thrown = std::current_exception();
            failure = e.what();
            // Leaves the outer loop, so a piece that was filled only in part is not written.
            break;
        } catch (...) {
            thrown = std::current_exception();
            failure = "the layers could not be filled";
            break;
        }
        // The layers of a piece lie next to each other in the buffer as in the file, so one write
        // covers them all.
        file->write_at(layout.layer_offset(first_layer + first), buffer.get(),
                       count * layout.layer_bytes);
    }

    // The table of every layer's checksum, and its own, by rank 0.
    std::vector<std::uint64_t> table(group.rank() == 0 ? std::size_t(layout.layers) : 0);
    // Reached after a failed fill as well; the entries of layers that were not filled are then
    // still 0.
    group.gather_layers(mine.data(), sizeof(std::uint64_t), layers, table.data());
    if (group.rank() == 0) {
        std::vector<unsigned char> stored(static_cast<std::size_t>(layout.table_bytes));
        for (std::int64_t k = 0; k < layout.layers; ++k) put_u64(stored.data() + 8 * k, table[k]);
        put_u64(stored.data() + 8 * layout.layers,
                checkpoint_table_checksum(table.data(), layout.layers, header));
        file->write_at(layout.table_offset, stored.data(), layout.table_bytes);
    }

    bool replaced = false;
    // Takes this process's failure text along, empty if all went well. This has to stay after the
    // last write_at, as it ends the work on the file.
    const bool committed = file->commit(fault, replaced, failure);
    // Thrown only now, when the shared steps are over. The exception takes the place of a false
    // return, so `reason` is not set in that case.
    if (thrown) std::rethrow_exception(thrown);
    if (!committed) {
        // When `replaced` is set, the message leaves out the words "not written", which would then
        // be wrong for the file under that name.
        reason = replaced ? "checkpoint " + fault : failed + fault;
        return false;
    }
    return true;
}

// The same for a single process that holds the whole lattice, by way of a Solo_group.
bool write_checkpoint(const std::string& name, const Checkpoint_header& header,
                      const std::function<void(int layer, void* buffer)>& fill_layer,
                      std::string& reason) {
    Solo_group alone;
    Checkpoint_layout layout;
    std::string fault;
    // An invalid header gives 0 layers here and no message; the call below runs the same check and
    // reports it. The cast is exact because checkpoint_layout limits the layers to INT_MAX.
    const int layers = checkpoint_layout(header, layout, fault) ? int(layout.layers) : 0;
    return write_checkpoint(alone, 0, layers, name, header, fill_layer, reason);
}

bool read_checkpoint(const std::string& name, Checkpoint_header& header,
                     const std::function<void(int layer, const void* data)>& take_layer,
                     std::string& reason) {
    return read_layers(name, header, &take_layer, reason);
}

// Hands over only the given range, but the header and the table are still checked for the whole
// file, and the header returned describes the whole lattice. Checksums of layers outside the range
// are not compared.
bool read_checkpoint_layers(const std::string& name, int first_layer, int layers,
                            Checkpoint_header& header,
                            const std::function<void(int layer, const void* data)>& take_layer,
                            std::string& reason) {
    return read_layers(name, header, &take_layer, reason, first_layer, layers);
}

// Without a callback each layer is still read and hashed, so this costs as much disk time as a
// full read.
bool verify_checkpoint(const std::string& name, Checkpoint_header& header, std::string& reason) {
    return read_layers(name, header, nullptr, reason);
}

// Reads the header and the table alone. A true result says nothing about the layers themselves,
// whose bytes are not looked at; the table only tells what their checksums should be.
bool read_checkpoint_index(const std::string& name, Checkpoint_header& header,
                           Checkpoint_layout& layout, std::vector<std::uint64_t>& table,
                           std::string& reason) {
    // O_NONBLOCK for the same reason as in read_layers; open_checkpoint then refuses what is not a
    // regular file.
    File_descriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        reason = name + ": cannot open it: " + system_error(errno);
        return false;
    }
    return open_checkpoint(name, file.get(), header, layout, table, reason);
}

// Keeps the `keep` highest steps up to newest_step, that one included, and deletes the rest. With
// steps 1000, 2000 and 3000 present, newest_step 3000 and keep 2, only 1000 goes. Files of later
// steps are neither counted nor removed. The report gets a line for each file removed or not
// removable, and stays empty if there was nothing to do.
void remove_older_checkpoints(const std::string& prefix, int keep, long long newest_step,
                              std::string& report) {
    report.clear();
    if (keep < 1) {
        report = "checkpoint_keep = " + std::to_string(keep) + " keeps nothing: none removed\n";
        return;
    }
    const std::string newest = checkpoint_name(prefix, newest_step);
    struct stat st {};
    // Older files go only if the newest one exists, so a wrong step or prefix does not cost the
    // last usable checkpoints. lstat does not follow links, so a symbolic link under that name
    // does not count.
    if (::lstat(newest.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        report = "the newest checkpoint " + newest + " is not there: none removed\n";
        return;
    }
    // The prefix's folder and the start of the names in it; a prefix may end
    // in "/" (base ""), hence the split of a name one letter longer.
    const Folder_and_file where = split(prefix + "x");
    // Takes the added "x" off again: "out/chk_" gives the folder "out" and the base "chk_", and
    // "out/" gives "out" and an empty base.
    const std::string base = where.file.substr(0, where.file.size() - 1);
    const std::string extension = ".chk";

    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(where.folder.c_str()), &::closedir);
    if (!folder) {
        report = "cannot list the folder " + where.folder + ": " + system_error(errno) + "\n";
        return;
    }
    std::vector<long long> steps;
    errno = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string file = entry->d_name;
        // At least one character must remain between base and extension. This also keeps the two
        // from overlapping and the length in the substr below from going under zero.
        if (file.size() <= base.size() + extension.size() ||
            file.compare(0, base.size(), base) != 0 || !file.ends_with(extension))
            continue;
        // With the base "chk_", "chk_001500.chk" has 14 characters, and 14 - 4 - 4 leaves the six
        // digits "001500".
        const std::string digits =
            file.substr(base.size(), file.size() - base.size() - extension.size());
        // At most 18 digits: every such number fits a long long.
        if (!is_digits(digits) || digits.size() > 18) continue;
        const long long step = std::stoll(digits);
        // Only names this program writes: "chk_12.chk" or "chk_0001500.chk"
        // are someone else's.
        if (step > newest_step || checkpoint_name(base, step) != file) continue;
        // Built from the full prefix, since the folder listing gives bare names that would be
        // looked up in the working directory.
        const std::string path = checkpoint_name(prefix, step);
        // Folders and symbolic links that happen to bear a fitting name are left alone and do not
        // count towards `keep`.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        steps.push_back(step);
    }
    // Highest step first, because the listing comes in no particular order; the first `keep`
    // entries are the ones that stay.
    std::sort(steps.begin(), steps.end(), std::greater<>());
    // With `keep` or fewer steps found, the loop does not run at all.
    for (std::size_t i = std::size_t(keep); i < steps.size(); ++i) {
        const std::string path = checkpoint_name(prefix, steps[i]);
        // A file that cannot be removed is reported and the loop goes on with the next.
        if (::unlink(path.c_str()) == 0)
            report += "removed " + path + "\n";
        else
            report += "cannot remove " + path + ": " + system_error(errno) + "\n";
    }
}
