#include "core/run_group.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fileio/durable_replace.hpp"

void Solo_group::gather_layers(const void* mine, std::size_t item_bytes, int items, void* all) {
    std::memcpy(all, mine, item_bytes * std::size_t(items));
}

void Solo_group::gather(const double* mine, int count, double* all) {
    std::memcpy(all, mine, sizeof(double) * std::size_t(count));
}

namespace {

// Starts the disk writing each piece as soon as it is written, instead of
// when the kernel's dirty-page threshold (a tenth of the memory) or the
// final fsync comes, so that the disk works while the next pieces are
// filled; and waits for the pieces written a window earlier, dropping them
// from the page cache, so that a large file neither holds gigabytes of
// dirty pages nor pushes the solver's data out of memory. Only a hint:
// errors show in the final fsync, which makes the file durable.
class Writeback {
  public:
    explicit Writeback(int fd) : fd_(fd) {}
    void written(std::int64_t offset, std::int64_t bytes) {
        ::sync_file_range(fd_, offset, bytes, SYNC_FILE_RANGE_WRITE);
        const std::int64_t end = offset + bytes;
        if (end - done_ >= 2 * window_bytes) {
            const std::int64_t until = end - window_bytes;
            ::sync_file_range(
                fd_, done_, until - done_,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            ::posix_fadvise(fd_, done_, until - done_, POSIX_FADV_DONTNEED);
            done_ = until;
        }
    }

  private:
    static constexpr std::int64_t window_bytes = std::int64_t(64) << 20;
    int fd_;
    std::int64_t done_ = 0;
};

// The file of a group of one: the durable replacement's temporary file,
// written in place.
class Solo_file final : public Group_file {
  public:
    explicit Solo_file(std::unique_ptr<fileio::Durable_replace> target)
        : target_(std::move(target)), writeback_(target_->fd()) {}

    void write_at(std::int64_t offset, const void* data, std::int64_t bytes) override {
        if (!failure_.empty()) return;
        const auto* at = static_cast<const unsigned char*>(data);
        for (std::int64_t left = bytes; left > 0;) {
            const ssize_t n = ::pwrite(target_->fd(), at, std::size_t(left), offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure_ = "cannot write " + target_->temp_path() + ": " +
                           (n < 0 ? std::strerror(errno) : "no progress");
                return;
            }
            at += n;
            left -= n;
            offset += n;
        }
        writeback_.written(offset - bytes, bytes);
    }

    bool commit(std::string& reason, bool& replaced, const std::string& failure) override {
        replaced = false;
        if (!failure.empty() || !failure_.empty()) {
            reason = failure.empty() ? failure_ : failure;
            target_->abandon();
            return false;
        }
        if (target_->commit()) return true;
        replaced = target_->replaced();
        reason = target_->reason();
        return false;
    }

  private:
    std::unique_ptr<fileio::Durable_replace> target_;
    Writeback writeback_;
    std::string failure_;
};

}  // namespace

std::unique_ptr<Group_file> Solo_group::create(const std::string& name, std::int64_t,
                                               std::string& reason) {
    auto target = std::make_unique<fileio::Durable_replace>(name);
    if (!target->ready()) {
        reason = target->reason();
        return nullptr;
    }

    return std::make_unique<Solo_file>(std::move(target));
}
