// Rendering kit: PNG reader and writer (libpng), through the file-system manager.
#include <png.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Whether a picture of width x height, its rows of rowBytes, is taken from
// a file of fileSize bytes. Deflate expands at most 1032 to 1: a size the
// file cannot hold is refused before its pixels are allocated.
bool sizeTaken(uint32_t width, uint32_t height, uint64_t rowBytes, size_t fileSize) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || uint64_t(width) * height > kMaxPixels)
        return false;
    return uint64_t(height) * (rowBytes + 1) <= kMaxDeflateRatio * uint64_t(fileSize) + 4096;
}

// Fills out->image; on a libpng error everything it made is released by the caller.
bool decode(png_structp png, png_infop info, size_t fileSize, Decoded* out) {
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int bitDepth = png_get_bit_depth(png, info);
    int colorType = png_get_color_type(png, info);
    if (!sizeTaken(width, height, png_get_rowbytes(png, info), fileSize)) return false;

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

// ---- the plainest files, read straight ----
// 8-bit RGBA, not interlaced, made of IHDR, IDAT chunks and IEND alone,
// every CRC right, one zlib stream in the IDATs that gives exactly the rows
// and ends with the last of them, no IDAT longer than the rows (nor than
// libpng's chunk limit): libpng reads such a file to these very bytes. Any
// other file is left to libpng, which decides (its errors included).

std::atomic<bool> directPng{true};

struct Chunk {
    const RkUInt8* data;
    uint32_t length;
    uint32_t type;
};

constexpr uint32_t kIHDR = 0x49484452u, kIDAT = 0x49444154u, kIEND = 0x49454E44u;
constexpr uint32_t kChunkMalloc = 8000000;

// The chunk at `at` when its bytes and its CRC are all there and right.
bool chunkAt(const RkUInt8* file, size_t size, size_t at, Chunk* out) {
    if (size - at < 12) return false;
    const uint32_t length = png_get_uint_32(file + at);
    if (length > 0x7FFFFFFFu || size - at - 12 < length) return false;
    const RkUInt8* type = file + at + 4;
    const uLong crc = crc32_z(crc32_z(0, nullptr, 0), type, 4 + size_t(length));
    if (crc != png_get_uint_32(type + 4 + length)) return false;
    *out = Chunk{type + 4, length, png_get_uint_32(type)};
    return true;
}

// Row `row` of 4-byte pixels unfiltered in place, `above` the row before
// (null for the first). False for a filter the format has not.
bool unfilter(unsigned filter, RkUInt8* row, const RkUInt8* above, size_t bytes) {
    switch (filter) {
        case 0:
            return true;
        case 1: {
            // A pixel's four bytes added to the left one's at once, each
            // carry kept out of the byte above it.
            uint32_t left = 0;
            size_t i = 0;
#if defined(__SSE2__)
            // Four pixels at a time: each gets the sum of those before it
            // in the group, then the last pixel of the group before.
            __m128i carried = _mm_setzero_si128();
            for (; i + 16 <= bytes; i += 16) {
                __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
                x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
                x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
                x = _mm_add_epi8(x, carried);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
                carried = _mm_shuffle_epi32(x, 0xFF);
            }
            left = uint32_t(_mm_cvtsi128_si32(carried));
#endif
            for (; i < bytes; i += 4) {
                uint32_t p;
                std::memcpy(&p, row + i, 4);
                p = ((p & 0x7F7F7F7Fu) + (left & 0x7F7F7F7Fu)) ^ ((p ^ left) & 0x80808080u);
                std::memcpy(row + i, &p, 4);
                left = p;
            }
            return true;
        }
        case 2:
            if (above)
                for (size_t i = 0; i < bytes; ++i) row[i] = RkUInt8(row[i] + above[i]);
            return true;
        case 3:
            for (size_t i = 0; i < bytes; ++i) {
                const unsigned left = i >= 4 ? row[i - 4] : 0, up = above ? above[i] : 0;
                row[i] = RkUInt8(row[i] + ((left + up) >> 1));
            }
            return true;
        case 4:
            for (size_t i = 0; i < bytes; ++i) {
                const int a = i >= 4 ? row[i - 4] : 0, b = above ? above[i] : 0, c = i >= 4 && above ? above[i - 4] : 0;
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                row[i] = RkUInt8(row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
            }
            return true;
        default:
            return false;
    }
}

// The zlib stream of the IDATs, as far as it was inflated.
struct Inflow {
    z_stream z{};
    const std::vector<Chunk>& idats;
    size_t next = 0;    // the IDAT whose bytes the stream takes next
    bool ended = false;  // its end met

    // The next IDAT's bytes given to the stream; false when none is left.
    bool feed() {
        if (next == idats.size()) return false;
        z.next_in = const_cast<RkUInt8*>(idats[next].data);
        z.avail_in = idats[next].length;
        ++next;
        return true;
    }

    // [out, out + n) inflated; false unless all of it came.
    bool into(RkUInt8* out, size_t n) {
        z.next_out = out;
        z.avail_out = uInt(n);
        while (z.avail_out > 0) {
            if (ended) return false;
            if (z.avail_in == 0) {
                if (!feed()) return false;
                continue;
            }
            const int r = inflate(&z, Z_NO_FLUSH);
            ended = r == Z_STREAM_END;
            if (r != Z_OK && !ended) return false;
        }
        return true;
    }

    // Whether the stream ends here, with no byte more out of it and none
    // left in the IDATs.
    bool endsHere() {
        RkUInt8 spare;
        while (!ended) {
            z.next_out = &spare;
            z.avail_out = 1;
            if (z.avail_in == 0 && feed()) continue;
            const int r = inflate(&z, Z_NO_FLUSH);
            ended = r == Z_STREAM_END;
            if (z.avail_out == 0 || (r != Z_OK && !ended) || (!ended && z.avail_in == 0 && next == idats.size()))
                return false;
        }
        if (z.avail_in != 0) return false;
        for (; next < idats.size(); ++next)
            if (idats[next].length != 0) return false;
        return true;
    }
};

// The image, or null when the file is not of that plainest kind (or its
// pixels cannot be had): libpng then reads it.
RkImage* decodeDirect(const RkUInt8* data, size_t size) {
    Chunk header;
    if (!chunkAt(data, size, 8, &header) || header.type != kIHDR || header.length != 13) return nullptr;
    const uint32_t width = png_get_uint_32(header.data), height = png_get_uint_32(header.data + 4);
    const RkUInt8* f = header.data + 8;  // depth, colour type, compression, filter, interlace
    if (f[0] != 8 || f[1] != 6 || f[2] != 0 || f[3] != 0 || f[4] != 0) return nullptr;
    const size_t rowBytes = size_t(width) * 4;
    if (!sizeTaken(width, height, rowBytes, size)) return nullptr;
    const uint64_t rawBytes = uint64_t(height) * (rowBytes + 1);
    const uint64_t idatMost = rawBytes < kChunkMalloc ? rawBytes : kChunkMalloc;

    // IHDR, then IDATs one after another, then an empty IEND.
    std::vector<Chunk> idats;
    for (size_t at = 8 + 12 + 13;;) {
        Chunk c;
        if (!chunkAt(data, size, at, &c)) return nullptr;
        at += 12 + size_t(c.length);
        if (c.type == kIEND && !idats.empty() && c.length == 0) break;
        if (c.type != kIDAT || c.length > idatMost) return nullptr;
        idats.push_back(c);
    }
    RkImage* image = RkImageCreate(RkInt32(width), RkInt32(height), 32);
    if (!image || !RkImageAllocatePixels(image)) {
        RkImageDestroy(image);
        return nullptr;
    }
    rkinternal::populatePages(image->pixels, size_t(height) * size_t(image->stride));
    Inflow in{{}, idats};
    bool ok = inflateInit2(&in.z, 15) == Z_OK;
    const RkUInt8* above = nullptr;
    for (uint32_t y = 0; ok && y < height; ++y) {
        RkUInt8 filter = 0;
        RkUInt8* row = image->pixels + size_t(y) * size_t(image->stride);
        ok = in.into(&filter, 1) && in.into(row, rowBytes) && unfilter(filter, row, above, rowBytes);
        above = row;
    }
    ok = ok && in.endsHere();
    inflateEnd(&in.z);
    if (!ok) {
        RkImageDestroy(image);
        return nullptr;
    }
    return image;
}

RkImage* decodePng(const RkUInt8* data, size_t size) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
    if (directPng.load(std::memory_order_relaxed))
        if (RkImage* image = decodeDirect(data, size)) return image;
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

void rkinternal::setDirectPng(bool on) { directPng.store(on); }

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
