// The pixels a PNG file holds, read here apart from the kit's reader: the
// rows as libpng decompresses them (samples unpacked to a byte each and
// the interlacing undone, no other change), made RGBA by the format's own
// rules. Grey and colour samples of 16 bits give their high byte, grey of
// 1, 2 and 4 bits is scaled to 0-255; a tRNS chunk makes the pixels of its
// grey or colour (taken, as libpng takes it, to the image's bit depth)
// clear and gives palette entries their alpha; a palette index past the
// palette is opaque black.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_base.h"
#include "rk/rk.h"

namespace fuzzpng {

struct Pixels {
    uint32_t width = 0, height = 0;
    bool palette = false;       // a palette picture
    uint64_t packed = 0;        // the bytes of its rows as the file packs them, a filter byte each
    std::vector<uint8_t> rgba;  // width x height, rows top first

    const uint8_t* at(uint32_t x, uint32_t y) const { return rgba.data() + (size_t(y) * width + x) * 4; }
};

// Whether the kit's reader takes a picture of `fileSize` bytes that libpng
// reads: sides up to 16,384, up to 64 Mi pixels, rows that the file's bytes
// can hold (deflate makes at most 1,032 bytes of one, and 4,096 more).
inline bool taken(const Pixels& p, size_t fileSize) {
    return p.width <= 16384 && p.height <= 16384 && uint64_t(p.width) * p.height <= 64ull << 20 &&
           p.packed <= 1032ull * fileSize + 4096;
}

namespace detail {

struct Input {
    const uint8_t* data;
    size_t size, at;
};

inline void read(png_structp png, png_bytep out, png_size_t length) {
    auto* in = static_cast<Input*>(png_get_io_ptr(png));
    if (length > in->size - in->at) png_error(png, "truncated");
    std::memcpy(out, in->data + in->at, length);
    in->at += length;
}

inline void quiet(png_structp, png_const_charp) {}
inline void jump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The raw rows into `raw` and the file's bit depth (the caller owns them:
// a libpng error leaves here by a jump).
inline void rows(png_structp png, png_infop info, std::vector<uint8_t>& raw, std::vector<png_bytep>& rows,
                 int& depth) {
    png_read_info(png, info);
    depth = png_get_bit_depth(png, info);
    if (depth < 8) png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    raw.resize(stride * png_get_image_height(png, info));
    rows.resize(png_get_image_height(png, info));
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = raw.data() + y * stride;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
}

}  // namespace detail

// False when libpng refuses the file.
inline bool read(const uint8_t* data, size_t size, Pixels& out) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::jump, detail::quiet);
    png_infop info = png_create_info_struct(png);
    detail::Input input{data, size, 0};
    png_set_read_fn(png, &input, detail::read);
    std::vector<uint8_t> raw;
    std::vector<png_bytep> rowList;
    bool ok = false;
    int depth = 0;
    if (setjmp(png_jmpbuf(png)) == 0) {
        detail::rows(png, info, raw, rowList, depth);
        ok = true;
    }
    if (ok) {
        const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        const int type = png_get_color_type(png, info);
        const int bytes = depth == 16 ? 2 : 1;
        const int channels = png_get_channels(png, info);
        const unsigned mask = depth == 16 ? 0xFFFF : (1u << depth) - 1;
        png_bytep alpha = nullptr;
        int alphas = 0;
        png_color_16p clear = nullptr;
        const bool trns = png_get_tRNS(png, info, &alpha, &alphas, &clear) != 0;
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &entries, &count);
        out.width = w;
        out.height = h;
        out.packed = uint64_t(h) * ((uint64_t(w) * png_get_channels(png, info) * depth + 7) / 8 + 1);
        out.palette = type == PNG_COLOR_TYPE_PALETTE;
        out.rgba.assign(size_t(w) * h * 4, 0);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = rowList[y] + size_t(x) * channels * bytes;
                auto sample = [&](int c) { return bytes == 2 ? unsigned(p[2 * c] << 8 | p[2 * c + 1]) : unsigned(p[c]); };
                auto byte = [&](int c) {
                    unsigned s = sample(c);
                    return uint8_t(depth == 16 ? s >> 8 : depth < 8 ? s * 255 / mask : s);
                };
                uint8_t* o = out.rgba.data() + (size_t(y) * w + x) * 4;
                switch (type) {
                    case PNG_COLOR_TYPE_PALETTE: {
                        const unsigned i = p[0];
                        if (int(i) < count) {
                            o[0] = entries[i].red;
                            o[1] = entries[i].green;
                            o[2] = entries[i].blue;
                        }
                        o[3] = trns && int(i) < alphas ? alpha[i] : 255;
                        break;
                    }
                    case PNG_COLOR_TYPE_GRAY:
                        o[0] = o[1] = o[2] = byte(0);
                        o[3] = trns && sample(0) == (clear->gray & mask) ? 0 : 255;
                        break;
                    case PNG_COLOR_TYPE_RGB:
                        for (int c = 0; c < 3; ++c) o[c] = byte(c);
                        o[3] = trns && sample(0) == (clear->red & mask) && sample(1) == (clear->green & mask) &&
                                       sample(2) == (clear->blue & mask)
                                   ? 0
                                   : 255;
                        break;
                    case PNG_COLOR_TYPE_GRAY_ALPHA:
                        o[0] = o[1] = o[2] = byte(0);
                        o[3] = byte(1);
                        break;
                    default:
                        for (int c = 0; c < 4; ++c) o[c] = byte(c);
                        break;
                }
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

// Checks a texture's raster against its picture and its mask: the
// picture's size, and each texel the picture's colour with the mask's grey
// there (the mean of its red, green and blue, rounded) as its alpha; whether
// a texel's alpha is below 255.
inline bool checkTexels(RkRaster* raster, const Pixels& picture, const Pixels& mask) {
    if (uint32_t(RkRasterGetWidth(raster)) != picture.width || uint32_t(RkRasterGetHeight(raster)) != picture.height ||
        mask.width != picture.width || mask.height != picture.height)
        fuzzenv::fail("a texture of %d x %d read from a picture of %u x %u and a mask of %u x %u",
                      RkRasterGetWidth(raster), RkRasterGetHeight(raster), picture.width, picture.height, mask.width,
                      mask.height);
    bool clear = false;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const RkUInt8* row = RkRasterGetPixels(raster) + size_t(y) * RkRasterGetStride(raster);
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint8_t* p = picture.at(x, y);
            const uint8_t* m = mask.at(x, y);
            const uint8_t want[4] = {p[0], p[1], p[2], uint8_t((m[0] + m[1] + m[2] + 1) / 3)};
            const RkUInt8* got = row + 4 * x;
            if (std::memcmp(got, want, 4) != 0)
                fuzzenv::fail("texel (%u, %u) is RGBA %02x%02x%02x%02x, the picture and its mask give %02x%02x%02x%02x",
                              x, y, got[0], got[1], got[2], got[3], want[0], want[1], want[2], want[3]);
            clear = clear || want[3] != 255;
        }
    }
    return clear;
}

}  // namespace fuzzpng
