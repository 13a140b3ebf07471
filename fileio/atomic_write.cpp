#include "fileio/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fileio {

namespace {

// As the kernel allows when it follows links itself (SYMLOOP_MAX on Linux).
constexpr int max_links = 40;

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The mode a new file gets from open(..., 0666) under the current umask.
mode_t default_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The folder a file of that path sits in.
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool resolve_write_target(const std::string& path, std::string& target, std::string& reason) {
    std::string current = path;
    for (int links = 0; links <= max_links; ++links) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            // Missing, or not a link: this is what a write creates or changes
            // (whatever else is wrong with it, the write itself will say).
            target = current;
            return true;
        }
        std::string link(std::size_t(st.st_size) + 1, '\0');
        const ssize_t n = readlink(current.c_str(), link.data(), link.size());
        if (n < 0 || std::size_t(n) >= link.size()) {
            reason = n < 0 ? errno_text("cannot read the symbolic link " + current)
                           : "the symbolic link " + current + " changed while it was read";
            return false;
        }
        link.resize(std::size_t(n));
        const auto slash = current.rfind('/');
        if (!link.empty() && link.front() != '/' && slash != std::string::npos)
            link = current.substr(0, slash + 1) + link;
        current = link;
    }
    reason = "too many levels of symbolic links from " + path;
    return false;
}

Atomic_write::Atomic_write(const std::string& path) {
    if (!resolve_write_target(path, target_, reason_)) return;
    // Could the target be written through its name? An existing file is
    // opened for writing without truncating it (and without waiting on a
    // FIFO), so it keeps its contents whatever happens next. A missing one
    // is not created: nothing may appear under the name before the whole
    // file does; its folder must let a file be created instead.
    mode_t mode = default_file_mode();
    const int probe = open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (probe >= 0) {
        struct stat st {};
        if (fstat(probe, &st) == 0) mode = st.st_mode & 07777;
        close(probe);
    } else if (errno != ENOENT || access(folder_of(target_).c_str(), W_OK | X_OK) != 0) {
        reason_ = errno_text("cannot open for writing");
        return;
    }

    std::string temp = target_ + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        reason_ = errno_text("cannot create a temporary file beside it");
        return;
    }
    fchmod(fd, mode);
    close(fd);
    temp_ = temp;
}

Atomic_write::~Atomic_write() {
    abandon();
}

bool Atomic_write::commit() {
    if (temp_.empty()) {
        if (reason_.empty()) reason_ = "nothing to commit";
        return false;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        reason_ = errno_text("cannot replace it");
        abandon();
        return false;
    }
    temp_.clear();
    return true;
}

void Atomic_write::abandon() {
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

}  // namespace fileio
