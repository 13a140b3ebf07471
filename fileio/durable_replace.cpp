#include "fileio/durable_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace fileio {

namespace {

std::string error_text(int error) {
    return error ? std::strerror(error) : "no progress";
}

// Why the entry `file` of the open folder may not be replaced, or empty when
// it may: missing, or a regular file. For an existing regular file,
// `probe` also asks whether this process may open it for writing (without
// truncating it, and without following a link that appeared meanwhile) and
// leaves its permission bits in `mode` (untouched when there is no file).
std::string refusal(int folder, const std::string& file, const std::string& path, bool probe,
                    int* mode) {
    struct stat st {};
    if (::fstatat(folder, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return "cannot look at " + path + ": " + error_text(errno);
    }
    if (S_ISLNK(st.st_mode))
        return path +
               " is a symbolic link, which is not replaced (the file it points to is left as it "
               "is)";
    if (S_ISDIR(st.st_mode)) return path + " is a folder, which is not replaced";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file, which is not replaced";
    if (!probe) return {};
    const int fd =
        ::openat(folder, file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + " for writing: " + error_text(errno);
    ::close(fd);
    if (mode) *mode = int(st.st_mode & 0777);
    return {};
}

}  // namespace

std::string temp_name(const std::string& path) {
    return path + ".part";
}

Durable_replace::Durable_replace(const std::string& path)
    : path_(path), temp_path_(temp_name(path)) {
    const std::filesystem::path name(path);
    file_ = name.filename().string();
    folder_ = name.has_parent_path() ? name.parent_path().string() : std::string(1, '.');
    if (file_.empty() || file_ == "." || file_ == "..") {
        reason_ = "the name " + path + " does not end in a file name";
        return;
    }
    folder_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) {
        reason_ = "cannot open the folder " + folder_ + ": " + error_text(errno);
        return;
    }
    int mode = -1;  // none: nothing stands at the name yet
    const std::string refused = refusal(folder_fd_, file_, path_, true, &mode);
    if (!refused.empty()) {
        fail(refused);
        return;
    }
    // A temporary file is this writer's own: one left by an interrupted
    // write goes (removing a link there removes the link, not its target).
    temp_file_ = temp_name(file_);
    if (::unlinkat(folder_fd_, temp_file_.c_str(), 0) != 0 && errno != ENOENT) {
        fail("cannot remove the stale " + temp_path_ + ": " + error_text(errno));
        return;
    }
    fd_ = ::openat(folder_fd_, temp_file_.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        fail("cannot create " + temp_path_ + ": " + error_text(errno));
        return;
    }
    temp_exists_ = true;
    // The replaced file's permission bits; a new name gets open's default
    // under the umask. Best effort: some file systems keep no modes.
    if (mode >= 0) ::fchmod(fd_, mode_t(mode));
}

Durable_replace::~Durable_replace() {
    abandon();
}

bool Durable_replace::fail(const std::string& reason) {
    reason_ = reason;
    abandon();
    return false;
}

bool Durable_replace::write(const void* data, std::size_t bytes) {
    if (fd_ < 0) {
        if (reason_.empty()) reason_ = "nothing to write to for " + path_;
        return false;
    }
    const char* at = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, at, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = 0;
            return fail("cannot write " + temp_path_ + ": " + error_text(errno));
        }
        at += n;
        bytes -= std::size_t(n);
    }
    return true;
}

bool Durable_replace::commit(Data data) {
    if (fd_ < 0) {
        if (reason_.empty()) reason_ = "nothing to commit for " + path_;
        return false;
    }
    if (data == Data::sync && ::fsync(fd_) != 0)
        return fail("cannot sync " + temp_path_ + ": " + error_text(errno));
    // A failed close may be the first word of a failed write (NFS).
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail("cannot close " + temp_path_ + ": " + error_text(errno));
    // A link or folder that came while the data was written is refused too.
    const std::string refused = refusal(folder_fd_, file_, path_, false, nullptr);
    if (!refused.empty()) return fail(refused);
    if (::renameat(folder_fd_, temp_file_.c_str(), folder_fd_, file_.c_str()) != 0)
        return fail("cannot rename " + temp_path_ + " onto " + path_ + ": " + error_text(errno));
    temp_exists_ = false;
    replaced_ = true;
    const bool synced = ::fsync(folder_fd_) == 0;
    const int error = errno;
    ::close(std::exchange(folder_fd_, -1));
    if (!synced) {
        reason_ = path_ + " written, but its folder " + folder_ +
                  " could not be synced, so it may not survive a crash: " + error_text(error);
        return false;
    }
    return true;
}

void Durable_replace::abandon() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (temp_exists_) ::unlinkat(folder_fd_, temp_file_.c_str(), 0);
    temp_exists_ = false;
    if (folder_fd_ >= 0) ::close(std::exchange(folder_fd_, -1));
}

}  // namespace fileio
