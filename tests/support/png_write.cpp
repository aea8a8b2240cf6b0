/*
 * Turns an image description into PNG bytes in memory and, when asked, stores them in a file.
 * encodePng checks the sizes and prepares the row and palette arrays, encodeInto makes the libpng
 * calls that write the image, and appendBytes collects their output. An empty vector stands for
 * failure all the way up, so writePng creates no file for an image that could not be encoded.
 */
#include "png_write.h"

#include <png.h>

#include <cstdio>

namespace testsupport {

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

int channels(int colorType) {
    switch (colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
    }
}

// No object with a destructor may live in here: libpng errors longjmp back to the setjmp.
bool encodeInto(const PngSpec& spec, std::vector<std::uint8_t>* out, png_structp png, png_infop info,
                std::vector<png_bytep>* rows, std::vector<png_color>* colors) {
    // A libpng error in a call below jumps back here and makes the function return false, leaving
    // what was written so far in out for the caller to drop.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, appendBytes, noFlush);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (spec.colorType == 3) {
        png_set_PLTE(png, info, colors->data(), int(colors->size()));
        if (!spec.trns.empty())
            png_set_tRNS(png, info, const_cast<png_bytep>(spec.trns.data()), int(spec.trns.size()), nullptr);
    }
    png_set_rows(png, info, rows->data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

}  // namespace

std::vector<std::uint8_t> encodePng(const PngSpec& spec) {
    const int ch = channels(spec.colorType);
    if (ch == 0 || spec.width <= 0 || spec.height <= 0) return {};
    // Rounded up to whole bytes: 5 pixels of one 2-bit channel take 10 bits, so (10 + 7) / 8 gives
    // 2 bytes.
    const size_t rowBytes = (size_t(spec.width) * ch * spec.bitDepth + 7) / 8;
    if (spec.rows.size() != rowBytes * spec.height) return {};
    std::vector<png_bytep> rows;
    for (int y = 0; y < spec.height; ++y) rows.push_back(const_cast<png_bytep>(spec.rows.data() + y * rowBytes));

    std::vector<png_color> colors;
    // An incomplete triple at the end is left out.
    for (size_t i = 0; i + 2 < spec.palette.size(); i += 3)
        colors.push_back(png_color{spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> out;
    bool ok = info && encodeInto(spec, &out, png, info, &rows, &colors);
    png_destroy_write_struct(&png, &info);
    if (!ok) out.clear();
    return out;
}

bool writePng(const std::string& path, const PngSpec& spec) {
    std::vector<std::uint8_t> bytes = encodePng(spec);
    if (bytes.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // A short write still goes on to fclose, whose own result counts because buffered bytes may
    // fail only when flushed there.
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool writeRgbaPng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba) {
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = 6;
    spec.bitDepth = 8;
    spec.rows = rgba;
    return writePng(path, spec);
}

}  // namespace testsupport
