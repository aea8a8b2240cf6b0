#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "backend/video.h"

namespace backend {

namespace {

// Encodes the picture into an open file; false when libpng fails (a write
// error among them).
bool encode(FILE* f, const uint32_t* pixels, int width, int height, int stride) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // A pixel's four bytes (red first in memory) stored whole, its fourth
    // overwritten by the next pixel (one byte more than the row's).
    static_assert(std::endian::native == std::endian::little);
    std::vector<png_byte> row(size_t(width) * 3 + 1);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Chosen for speed (the files are read by tools and tests): no filter
    // and zlib's fastest level cost a quarter of the filters tried on every
    // row, for files of about the same size on drawn frames.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint32_t* src = pixels + size_t(y) * stride;
        for (int x = 0; x < width; ++x) std::memcpy(&row[size_t(x) * 3], &src[x], 4);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// Written under a name of its own beside the file and renamed once whole: a
// file under the name is a whole picture. When the write fails, nothing is
// left under either name (nor a picture an earlier run left there).
bool writePng(const std::string& path, const uint32_t* pixels, int width, int height, int stride) {
    const std::string part = path + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    bool whole = f && encode(f, pixels, width, height, stride);
    if (f) whole = std::fclose(f) == 0 && whole;
    if (whole && std::rename(part.c_str(), path.c_str()) == 0) return true;
    std::remove(part.c_str());
    std::remove(path.c_str());
    return false;
}

}  // namespace backend
