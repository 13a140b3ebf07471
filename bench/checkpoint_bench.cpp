// Checkpoint speed on this machine's disk, for a 256^3 lattice in double
// (256^3 · 19 · 8 B = 2.55 GB) unless --size says otherwise:
//   - the disk itself: plain 4 MiB write() calls and fsync, no hashing, and
//     plain reads of the same file from a cold cache;
//   - XXH3-64 over memory, for the share hashing can take;
//   - write_checkpoint (fill, hash, write, fsync, rename, folder fsync);
//   - verify_checkpoint and read_checkpoint from a cold cache (the file's
//     pages dropped with POSIX_FADV_DONTNEED after it was synced), and
//     read_checkpoint again from a warm one.
// Figures are MB/s of 10^6 bytes over the whole file; beside the writes,
// the peak of the machine's dirty page cache (/proc/meminfo "Dirty") while
// they ran. The fill callback
// copies a prepared layer (what the caller's own copy-out costs is not
// measured here).
// Usage: checkpoint_bench [--size N] [--slabs S] [--float] [FOLDER]
// FOLDER (default the current folder) gets a temporary subfolder that is
// removed at the end; it must have room for two checkpoints.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/checkpoint_format.hpp"
#include "core/checkpoint_reader.hpp"
#include "core/checkpoint_writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "checkpoint_bench: %s\n", what.c_str());
    std::exit(1);
}

// Drops the file's pages from the page cache, so that the next read comes
// from the disk. Works without privileges once the pages are clean.
void drop_cache(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) fail("cannot open " + name);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

long dirty_kib() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line))
        if (line.starts_with("Dirty:")) return std::atol(line.c_str() + 6);  // kB
    return -1;
}

// Samples the dirty page cache every 10 ms until destroyed.
class Dirty_peak {
  public:
    Dirty_peak()
        : sampler_([this] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), dirty_kib());
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~Dirty_peak() {
        stop_ = true;
        sampler_.join();
    }
    double mb() const { return double(peak_) * 1024 / 1e6; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread sampler_;
};

constexpr std::size_t piece = std::size_t(4) << 20;

double plain_write(const std::string& name, long long bytes) {
    std::vector<unsigned char> buffer(piece, 0x5a);
    const auto t0 = Clock::now();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("cannot create " + name);
    for (long long left = bytes; left > 0;) {
        const std::size_t n = std::size_t(std::min<long long>(left, piece));
        if (::write(fd, buffer.data(), n) != ssize_t(n)) fail("short write to " + name);
        left -= n;
    }
    if (::fsync(fd) != 0) fail("fsync of " + name);
    ::close(fd);
    return seconds_since(t0);
}

double plain_read(const std::string& name) {
    std::vector<unsigned char> buffer(piece);
    const auto t0 = Clock::now();
    const int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) fail("cannot open " + name);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    while (::read(fd, buffer.data(), piece) > 0) {
    }
    ::close(fd);
    return seconds_since(t0);
}

double hash_gbs() {
    std::vector<unsigned char> buffer(std::size_t(64) << 20, 0x3c);
    std::uint64_t sink = 0;
    const auto t0 = Clock::now();
    constexpr int rounds = 20;
    for (int r = 0; r < rounds; ++r) sink += XXH3_64bits_withSeed(buffer.data(), buffer.size(), r);
    const double s = seconds_since(t0);
    if (sink == 42) std::puts("");  // keeps the hashes
    return double(buffer.size()) * rounds / s / 1e9;
}

void line(const char* what, double bytes, double seconds, double dirty_mb = -1) {
    std::printf("  %-44s %7.2f s  %8.0f MB/s", what, seconds, bytes / seconds / 1e6);
    if (dirty_mb >= 0) std::printf("  dirty pages at most %6.0f MB", dirty_mb);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int size = 256, slabs = 1, value_bytes = 8;
    std::string base = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc)
            size = std::atoi(argv[++i]);
        else if (arg == "--slabs" && i + 1 < argc)
            slabs = std::atoi(argv[++i]);
        else if (arg == "--float")
            value_bytes = 4;
        else if (!arg.empty() && arg[0] != '-')
            base = arg;
        else
            fail("usage: checkpoint_bench [--size N] [--slabs S] [--float] [FOLDER]");
    }
    std::string folder = base + "/kovrat-checkpoint-bench-XXXXXX";
    if (!::mkdtemp(folder.data())) fail("cannot create a folder in " + base);

    Checkpoint_header header;
    header.step = 100000;
    header.nx0 = header.ny0 = header.nz0 = size;
    header.slabs = slabs;
    header.value_bytes = value_bytes;
    header.tau = 1.0;
    header.Tem = 0.8;
    header.rofon = 1.0;
    Checkpoint_layout layout;
    std::string reason;
    if (!checkpoint_layout(header, layout, reason)) fail(reason);
    const double bytes = double(layout.total_bytes);

    std::vector<unsigned char> source(std::size_t(layout.layer_bytes));
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 131);
    std::vector<unsigned char> sink(source.size());

    std::printf(
        "checkpoint of %d x %d x %d*%d nodes, %s: %lld bytes (%.1f per node), %lld layers "
        "of %lld bytes\n",
        size, size, size, slabs, value_bytes == 8 ? "double" : "float",
        (long long)layout.total_bytes, bytes / (double(layout.layer_nodes) * double(layout.layers)),
        (long long)layout.layers, (long long)layout.layer_bytes);
    std::printf("  XXH3-64 over memory: %.1f GB/s\n", hash_gbs());

    const std::string plain = folder + "/plain.bin";
    {
        Dirty_peak dirty;
        const double s = plain_write(plain, layout.total_bytes);
        line("plain write + fsync (the disk)", bytes, s, dirty.mb());
    }
    drop_cache(plain);
    line("plain read, cold cache (the disk)", bytes, plain_read(plain));
    std::filesystem::remove(plain);

    const std::string name = checkpoint_name(folder + "/chk_", header.step);
    auto t0 = Clock::now();
    {
        Dirty_peak dirty;
        const bool written = write_checkpoint(
            name, header,
            [&](int, void* buffer) { std::memcpy(buffer, source.data(), source.size()); }, reason);
        const double write_s = seconds_since(t0);
        if (!written) fail(reason);
        line("write_checkpoint (hash, write, fsync, rename)", bytes, write_s, dirty.mb());
    }

    Checkpoint_header read_header;
    drop_cache(name);
    t0 = Clock::now();
    if (!verify_checkpoint(name, read_header, reason)) fail(reason);
    line("verify_checkpoint, cold cache", bytes, seconds_since(t0));

    const auto take = [&](int, const void* data) { std::memcpy(sink.data(), data, sink.size()); };
    drop_cache(name);
    t0 = Clock::now();
    if (!read_checkpoint(name, read_header, take, reason)) fail(reason);
    line("read_checkpoint, cold cache", bytes, seconds_since(t0));
    t0 = Clock::now();
    if (!read_checkpoint(name, read_header, take, reason)) fail(reason);
    line("read_checkpoint, warm cache", bytes, seconds_since(t0));
    if (std::memcmp(sink.data(), source.data(), sink.size()) != 0)
        fail("the layers came back wrong");

    std::filesystem::remove_all(folder);
    return 0;
}
