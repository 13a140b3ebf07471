#include "zel/grabbing.hpp"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zel {

bool grabbing_(Fl_Window* win, const char* filename, int compression) {
    static unsigned char* bm = nullptr;  // capture buffer, grows only, never freed
    static unsigned int csz = 0;         // its size in bytes

    if (!win || !win->shown() || !win->visible_r()) {
        std::fprintf(stderr, "grabbing_: window not shown, nothing written to %s\n",
                     filename ? filename : "(null)");
        return false;
    }
    const int w = win->w();
    const int h = win->h();
    const std::uint32_t needed = std::uint32_t(w) * std::uint32_t(h) * 3u;
    if (needed > csz) {
        csz = needed;
        std::free(bm);
        bm = static_cast<unsigned char*>(std::malloc(csz));
    }

    // Redraws still pending (a dialog just closed over the window) finish
    // first, so the picture shows the window, not what covered it.
    Fl::flush();

    Fl::lock();
    win->make_current();
    fl_read_image(bm, 0, 0, w, h, 0);
    TIFF* tif = TIFFOpen(filename, "w");
    if (!tif) {
        TIFFError(nullptr, "TIFFOpen");
        Fl::unlock();
        return false;
    }
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    bool ok = true;
    for (int r = 0; r < h; ++r) {
        if (TIFFWriteScanline(tif, bm + std::size_t(r) * w * 3, r, 0) < 0) ok = false;
    }
    if (ok && TIFFFlush(tif) != 1) ok = false;
    Fl::unlock();
    TIFFClose(tif);
    return ok;
}

namespace {

// The mode a new file gets from open(..., 0666) under the current umask.
mode_t default_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool grab_to_file(Fl_Window* win, const char* path, int compression, std::string& reason) {
    // Probe: can the target be written? Opened without truncating, so an
    // existing file keeps its contents whatever happens next.
    bool created = false;
    int probe = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (probe >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        probe = open(path, O_WRONLY);
    }
    if (probe < 0) {
        reason = errno_text("cannot open for writing");
        return false;
    }
    struct stat target {};
    const mode_t mode =
        (!created && fstat(probe, &target) == 0) ? (target.st_mode & 07777) : default_file_mode();
    close(probe);
    // An existing name may be a symbolic link: the picture replaces the file
    // it points to, as writing through the name would, not the link.
    std::string target_path = path;
    if (!created) {
        if (char* real = realpath(path, nullptr)) {
            target_path = real;
            std::free(real);
        }
    }

    auto give_up = [&](const std::string& why, const std::string& temp) {
        reason = why;
        if (!temp.empty()) unlink(temp.c_str());
        if (created) unlink(path);
        return false;
    };

    std::string temp = target_path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return give_up(errno_text("cannot create a temporary file beside it"), "");
    fchmod(fd, mode);
    close(fd);

    errno = 0;
    if (!grabbing_(win, temp.c_str(), compression)) {
        const int saved = errno;
        std::string why = "the image could not be written";
        if (saved) why += std::string(" (") + std::strerror(saved) + ")";
        return give_up(why, temp);
    }
    if (rename(temp.c_str(), target_path.c_str()) != 0)
        return give_up(errno_text("cannot replace it"), temp);
    return true;
}

}  // namespace zel
