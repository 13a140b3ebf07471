#include "core/snapshots.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/globals.hpp"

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

void report(const std::string& name, const char* reason) {
    std::fprintf(stderr, "kovrat-flow: cannot write the snapshot %s: %s\n", name.c_str(), reason);
}

// Writes the header and the first nx0·ny0·z floats of tmp to `name`, through
// a temporary file in the same folder that is renamed into place only once
// everything reached it.
bool write_volume(const std::string& name, int z) {
    const std::string part = name + ".part";
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (!file) {
        report(name, std::strerror(errno));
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
        report(name, error ? std::strerror(error) : "incomplete write");
        std::remove(part.c_str());
        return false;
    }
    if (std::rename(part.c_str(), name.c_str()) != 0) {
        report(name, std::strerror(errno));
        std::remove(part.c_str());
        return false;
    }
    return true;
}

bool fields_ready(const std::string& name) {
    if (ro && tmp && devcount >= 1 && (devcount != 2 || ro2)) return true;
    report(name, "the fields are not allocated yet");
    return false;
}

}  // namespace

bool WriteFileView2(const std::string& prefix) {
    const std::string name = step_file_name(prefix, it, ".mhd");
    if (!fields_ready(name)) return false;
    pack(ro, 0);
    if (devcount == 2) pack(ro2, 1);
    // Only two slabs exist on the host: further declared planes hold zeros
    // rather than whatever the buffer held.
    if (devcount > 2) {
        const std::size_t slab = std::size_t(nx0) * ny0 * nz0;
        std::memset(tmp + slab, 0, slab * (devcount - 1) * sizeof(float));
    }
    return write_volume(name, nz0 * devcount);
}

bool WriteFileView(const std::string&) {
    const std::string name = step_file_name("z", it, ".mhd");
    if (!fields_ready(name)) return false;
    pack(ro, 0);
    return write_volume(name, nz0);
}
