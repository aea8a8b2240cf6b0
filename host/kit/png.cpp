// Rendering kit: PNG reader and writer (libpng), through the file-system manager.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "engine_internal.h"
#include "rk/rkfs.h"
#include "rk/rkimage.h"

namespace {

constexpr RkUInt32 kMaxSide = 16384;
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;
constexpr size_t kMaxFileSize = 256u * 1024 * 1024;
constexpr uint64_t kMaxDeflateRatio = 1032;

// Whole file into memory (RkMalloc'd); null on failure.
RkUInt8* readWholeFile(const RkChar* name, size_t* size) {
    RkFile* file = RkFopen(name, "rb");
    if (!file) return nullptr;
    size_t capacity = file->length > 0 && file->length < kMaxFileSize ? (size_t)file->length : 4096;
    size_t used = 0;
    RkUInt8* data = static_cast<RkUInt8*>(RkMalloc(capacity, 0));
    while (data) {
        if (used == capacity) {
            if (capacity >= kMaxFileSize) {
                RkFree(data);
                data = nullptr;
                break;
            }
            RkUInt8* bigger = static_cast<RkUInt8*>(RkRealloc(data, capacity * 2, 0));
            if (!bigger) {
                RkFree(data);
                data = nullptr;
                break;
            }
            data = bigger;
            capacity *= 2;
        }
        size_t got = RkFread(data + used, 1, capacity - used, file);
        if (got == 0) break;
        used += got;
    }
    RkFclose(file);
    *size = used;
    return data;
}

struct MemoryReader {
    const RkUInt8* data;
    size_t size;
    size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->offset) png_error(png, "truncated");
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += length;
}

void silentWarning(png_structp, png_const_charp) {}

void errorJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct Decoded {
    RkImage* image = nullptr;
    png_bytep* rows = nullptr;
};

// Fills out->image; on a libpng error everything it made is released by the caller.
bool decode(png_structp png, png_infop info, size_t fileSize, Decoded* out) {
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int bitDepth = png_get_bit_depth(png, info);
    int colorType = png_get_color_type(png, info);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || (uint64_t)width * height > kMaxPixels)
        return false;
    // Deflate expands at most 1032 to 1: a size the file cannot hold is refused
    // before its pixels are allocated.
    const uint64_t rawBytes = (uint64_t)height * ((uint64_t)png_get_rowbytes(png, info) + 1);
    if (rawBytes > kMaxDeflateRatio * (uint64_t)fileSize + 4096) return false;

    const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
    if (palette) {
        if (bitDepth < 8) png_set_packing(png);
    } else {
        if (bitDepth == 16) png_set_strip_16(png);
        if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const size_t rowBytes = png_get_rowbytes(png, info);
    const size_t expected = palette ? width : (size_t)width * 4;
    if (rowBytes != expected) return false;

    out->image = RkImageCreate((RkInt32)width, (RkInt32)height, palette ? 8 : 32);
    if (!out->image || !RkImageAllocatePixels(out->image)) return false;
    RkImage* image = out->image;

    if (palette) {
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &entries, &count);
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        png_color_16p unused = nullptr;
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_get_tRNS(png, info, &alpha, &alphaCount, &unused);
        for (int i = 0; i < 256; ++i) {
            RkRGBA c = {0, 0, 0, 255};
            if (i < count) c = RkRGBA{entries[i].red, entries[i].green, entries[i].blue, 255};
            if (alpha && i < alphaCount) c.alpha = alpha[i];
            image->palette[i] = c;
        }
    }

    out->rows = static_cast<png_bytep*>(RkMalloc(sizeof(png_bytep) * height, 0));
    if (!out->rows) return false;
    // Every row is written below.
    rkinternal::populatePages(image->pixels, (size_t)height * (size_t)image->stride);
    for (png_uint_32 y = 0; y < height; ++y) out->rows[y] = image->pixels + (size_t)y * (size_t)image->stride;
    png_read_image(png, out->rows);
    png_read_end(png, nullptr);
    return true;
}

RkImage* decodePng(const RkUInt8* data, size_t size) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, errorJump, silentWarning);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    MemoryReader reader = {data, size, 0};
    png_set_read_fn(png, &reader, readFromMemory);
    Decoded decoded;
    Decoded* volatile out = &decoded;
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) ok = decode(png, info, size, out);
    png_destroy_read_struct(&png, &info, nullptr);
    RkFree(out->rows);
    if (!ok) {
        RkImageDestroy(out->image);
        return nullptr;
    }
    return out->image;
}

struct MemoryWriter {
    RkUInt8* data;
    size_t size;
    size_t capacity;
    bool failed;
};

void writeToMemory(png_structp png, png_bytep in, png_size_t length) {
    auto* w = static_cast<MemoryWriter*>(png_get_io_ptr(png));
    if (w->size + length > w->capacity) {
        size_t capacity = w->capacity ? w->capacity : 4096;
        while (capacity < w->size + length) capacity *= 2;
        RkUInt8* bigger = static_cast<RkUInt8*>(RkRealloc(w->data, capacity, 0));
        if (!bigger) {
            w->failed = true;
            png_error(png, "out of memory");
        }
        w->data = bigger;
        w->capacity = capacity;
    }
    std::memcpy(w->data + w->size, in, length);
    w->size += length;
}

void flushNothing(png_structp) {}

struct Encoding {
    png_bytep* rows = nullptr;
};

void encode(png_structp png, png_infop info, const RkImage* image, Encoding* enc) {
    const bool palette = image->depth <= 8;
    png_set_IHDR(png, info, (png_uint_32)image->width, (png_uint_32)image->height, 8,
                 palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
        const int entries = image->depth == 4 ? 16 : 256;
        png_color colors[256];
        png_byte alpha[256];
        int lastTransparent = -1;
        for (int i = 0; i < entries; ++i) {
            colors[i] = png_color{image->palette[i].red, image->palette[i].green, image->palette[i].blue};
            alpha[i] = image->palette[i].alpha;
            if (alpha[i] != 255) lastTransparent = i;
        }
        png_set_PLTE(png, info, colors, entries);
        if (lastTransparent >= 0) png_set_tRNS(png, info, alpha, lastTransparent + 1, nullptr);
    }
    enc->rows = static_cast<png_bytep*>(RkMalloc(sizeof(png_bytep) * (size_t)image->height, 0));
    if (!enc->rows) png_error(png, "out of memory");
    for (RkInt32 y = 0; y < image->height; ++y) enc->rows[y] = image->pixels + (size_t)y * (size_t)image->stride;
    png_set_rows(png, info, enc->rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
}

}  // namespace

RkImage* RkPNGImageRead(const RkChar* name) {
    if (!name) return nullptr;
    size_t size = 0;
    RkUInt8* data = readWholeFile(name, &size);
    if (!data) return nullptr;
    RkImage* image = decodePng(data, size);
    RkFree(data);
    return image;
}

RkImage* RkPNGImageWrite(RkImage* image, const RkChar* name) {
    if (!image || !name || !image->pixels) return nullptr;
    if (image->depth != 32 && image->depth != 8 && image->depth != 4) return nullptr;
    if (image->depth <= 8 && !image->palette) return nullptr;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, errorJump, silentWarning);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return nullptr;
    }
    MemoryWriter writer = {nullptr, 0, 0, false};
    Encoding encoding;
    Encoding* volatile enc = &encoding;
    png_set_write_fn(png, &writer, writeToMemory, flushNothing);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        encode(png, info, image, enc);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    RkFree(enc->rows);
    if (ok) {
        RkFile* file = RkFopen(name, "wb");
        ok = file && RkFwrite(writer.data, 1, writer.size, file) == writer.size;
        if (file && RkFclose(file) != 0) ok = false;
    }
    RkFree(writer.data);
    return ok ? image : nullptr;
}
