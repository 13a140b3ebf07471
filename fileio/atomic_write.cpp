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
    // Can the target be written? Opened without truncating, so an existing
    // file keeps its contents whatever happens next.
    int probe = open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (probe >= 0) {
        created_target_ = true;
    } else if (errno == EEXIST) {
        probe = open(target_.c_str(), O_WRONLY);
    }
    if (probe < 0) {
        reason_ = errno_text("cannot open for writing");
        return;
    }
    struct stat st {};
    const mode_t mode =
        (!created_target_ && fstat(probe, &st) == 0) ? (st.st_mode & 07777) : default_file_mode();
    close(probe);

    std::string temp = target_ + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        reason_ = errno_text("cannot create a temporary file beside it");
        abandon();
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
    created_target_ = false;
    return true;
}

void Atomic_write::abandon() {
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    if (created_target_) unlink(target_.c_str());
    created_target_ = false;
}

}  // namespace fileio
