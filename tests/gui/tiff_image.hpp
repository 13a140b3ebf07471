// Reads a TIFF file for the tests: its main fields and its image as rows of
// bytes (RGB for the files the program writes). A file that cannot be opened
// gives an empty image (width and length 0).
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct Tiff_image {
    uint32_t width = 0, length = 0;
    uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, compression = 0;
    std::vector<std::vector<unsigned char>> rows;
};

inline Tiff_image read_tiff(const std::string& path) {
    Tiff_image image;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return image;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.length);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &image.bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &image.samples);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &image.planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &image.photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &image.compression);
    for (uint32_t r = 0; r < image.length; ++r) {
        std::vector<unsigned char> row(TIFFScanlineSize(tif));
        if (TIFFReadScanline(tif, row.data(), r, 0) < 0) break;
        image.rows.push_back(row);
    }
    TIFFClose(tif);
    return image;
}

}  // namespace test_support
