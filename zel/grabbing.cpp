#include "zel/grabbing.hpp"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <tiffio.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fileio/durable_replace.hpp"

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

bool grab_to_file(Fl_Window* win, const char* path, int compression, std::string& reason) {
    // libtiff opens the temporary file by its name and closes it itself;
    // the replacement's own descriptor syncs it before the rename.
    fileio::Durable_replace file(path);
    if (!file.ready()) {
        reason = file.reason();
        return false;
    }
    errno = 0;
    if (!grabbing_(win, file.temp_path().c_str(), compression)) {
        const int saved = errno;
        reason = "the image could not be written";
        if (saved) reason += std::string(" (") + std::strerror(saved) + ")";
        return false;
    }
    if (!file.commit()) {
        reason = file.reason();
        return false;
    }
    return true;
}

}  // namespace zel
