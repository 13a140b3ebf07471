#include "core/snapshots.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/globals.hpp"
#include "fileio/atomic_write.hpp"

std::string step_file_name(const std::string& prefix, int step, const std::string& extension) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", step);
    return prefix + digits + extension;
}

std::string volume_header(int nx0, int ny0, int layers) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "NDims = 3\n"
                  "DimSize = %d %d %d\n"
                  "ElementSize = 1.000000e+000 1.000000e+000 1.000000e+000\n"
                  "ElementSpacing = 1.000000e+000 1.000000e+000 1.000000e+000\n"
                  "ElementType = MET_FLOAT\n"
                  "ElementByteOrderMSB = False\n"
                  "ElementDataFile = LOCAL\n",
                  nx0, ny0, layers);
    return text;
}

namespace {

// Slab `slab` of the packed volume in tmp: the interior of `field`, border
// left out, x fastest.
void pack(const double* field, int slab) {
    const std::size_t plane = std::size_t(nx0) * ny0;
    float* out = tmp + plane * nz0 * slab;
    for (int k = 1; k <= nz0; ++k)
        for (int j = 1; j <= ny0; ++j)
            for (int i = 1; i <= nx0; ++i) *out++ = static_cast<float>(field[node(i, j, k)]);
}

// Writes the header and the first nx0·ny0·z floats of tmp to `name` (through
// a symbolic link at that name), by way of a temporary file beside the
// target that is renamed onto it only once everything reached it. False,
// with `reason`, when anything failed; the target is then as it was.
bool write_volume(const std::string& name, int z, std::string& reason) {
    fileio::Atomic_write target(name);
    if (!target.ready()) {
        reason = target.reason();
        return false;
    }
    std::FILE* file = std::fopen(target.temp_path().c_str(), "wb");
    if (!file) {
        reason = std::strerror(errno);
        return false;
    }
    const std::size_t count = std::size_t(nx0) * ny0 * z;
    errno = 0;
    const std::string header = volume_header(nx0, ny0, z);
    const bool written = std::fputs(header.c_str(), file) >= 0 &&
                         std::fwrite(tmp, sizeof(float), count, file) == count &&
                         std::fflush(file) == 0;
    const int write_error = errno;
    const bool closed = std::fclose(file) == 0;
    const int close_error = errno;
    if (!written || !closed) {
        const int error = !written ? write_error : close_error;
        reason = error ? std::strerror(error) : "incomplete write";
        return false;
    }
    if (!target.commit()) {
        reason = target.reason();
        return false;
    }
    return true;
}

bool fields_ready(std::string& reason) {
    if (ro && tmp && devcount >= 1 && (devcount != 2 || ro2)) return true;
    reason = "the fields are not allocated yet";
    return false;
}

// The outcome of one snapshot, told to the writer's own report.
bool told(Snapshot_failures& failures, const std::string& name, bool written,
          const std::string& reason) {
    if (written)
        failures.written(name);
    else
        failures.failed(name, reason);
    return written;
}

}  // namespace

Snapshot_failures::Snapshot_failures(const char* kind) : kind_(kind) {}

void Snapshot_failures::failed(const std::string& name, const std::string& reason) {
    if (failing_ && reason == reason_) return;
    std::fprintf(stderr, "%s: cannot write the %s %s: %s\n", program_name, kind_, name.c_str(),
                 reason.c_str());
    failing_ = true;
    reason_ = reason;
}

void Snapshot_failures::written(const std::string& name) {
    if (!failing_) return;
    std::fprintf(stderr, "%s: %ss are written again: %s\n", program_name, kind_, name.c_str());
    failing_ = false;
    reason_.clear();
}

std::string output_folder(const std::string& prefix) {
    const auto slash = prefix.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : prefix.substr(0, slash);
}

bool output_prefix_usable(const std::string& prefix, std::string& reason) {
    const std::string folder = output_folder(prefix);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = "not a folder";
        return false;
    }
    // Creating and renaming files in a folder takes write and search rights.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool WriteFileView2(const std::string& prefix) {
    static Snapshot_failures failures("snapshot");
    const std::string name = step_file_name(prefix, it, ".mhd");
    std::string reason;
    if (!fields_ready(reason)) return told(failures, name, false, reason);
    pack(ro, 0);
    if (devcount == 2) pack(ro2, 1);
    // Only two slabs exist on the host: further declared planes hold zeros
    // rather than whatever the buffer held.
    if (devcount > 2) {
        const std::size_t slab = std::size_t(nx0) * ny0 * nz0;
        std::memset(tmp + slab, 0, slab * (devcount - 1) * sizeof(float));
    }
    const bool written = write_volume(name, nz0 * devcount, reason);
    return told(failures, name, written, reason);
}

bool WriteFileView(const std::string&) {
    static Snapshot_failures failures("snapshot");
    const std::string name = step_file_name("z", it, ".mhd");
    std::string reason;
    if (!fields_ready(reason)) return told(failures, name, false, reason);
    pack(ro, 0);
    const bool written = write_volume(name, nz0, reason);
    return told(failures, name, written, reason);
}
