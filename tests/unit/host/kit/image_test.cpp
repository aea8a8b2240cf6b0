/*
 * Checks PNG reading and writing, the copying between images and rasters, and the registry that
 * picks a reader or writer by extension. Small PNGs from the test support code are compared with
 * pixels worked out by hand, and damaged ones must give null. A larger test builds its files chunk
 * by chunk from seeded random data, spoils most of them in one chosen way, and reads each file
 * twice, with the direct reader switched off and on; both reads must agree. In address sanitizer
 * builds, an allocation hook also measures the largest block requested while a file with a false
 * size is refused.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kit/engine_internal.h"
#include "kit_env.h"
#include "png_write.h"
#include "rk/rk.h"

using testsupport::PngSpec;

namespace {

using Pixels = std::vector<uint8_t>;

// Copies row by row by stride and keeps only the width * bpp bytes in use, so padding at the end
// of a row never enters a comparison.
Pixels imagePixels(const RkImage* img) {
    const int bpp = img->depth == 32 ? 4 : 1;
    Pixels out;
    for (int y = 0; y < img->height; ++y)
        out.insert(out.end(), img->pixels + y * img->stride, img->pixels + y * img->stride + img->width * bpp);
    return out;
}

struct PngCase {
    const char* name;
    PngSpec spec;
    int depth;            // expected image depth
    Pixels pixels;        // expected pixel bytes (RGBA for 32, indices for 8)
    Pixels palette;       // expected first palette entries as RGBA (depth 8)
};

// The rows are bare sample bytes without filter bytes, so 2 x 2 RGBA takes exactly 16. For depths
// below 8 the samples are packed, as in the one byte 0x1F for two grey pixels.
PngSpec spec(int w, int h, int colorType, int bitDepth, Pixels rows, Pixels palette = {}, Pixels trns = {}) {
    PngSpec s;
    s.width = w;
    s.height = h;
    s.colorType = colorType;
    s.bitDepth = bitDepth;
    s.rows = std::move(rows);
    s.palette = std::move(palette);
    s.trns = std::move(trns);
    return s;
}

using KitPng = KitFiles;

TEST_F(KitPng, DecodesEveryKindOfPng) {
    // Grey 4 scales by 17, so 0x1F gives 1 * 17 = 17 and 15 * 17 = 255. Of 16-bit samples the
    // first byte stays: 0x1234 becomes 0x12. The 2-bit byte 00 01 10 11 unpacks to the indices 0,
    // 1, 2, 3, leftmost pixel first. Transparency may be shorter than the palette: {0, 128} covers
    // two entries and the third gets 255.
    const PngCase cases[] = {
        {"RGBA 8", spec(2, 2, 6, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), 32,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {}},
        {"RGB 8", spec(2, 1, 2, 8, {10, 20, 30, 40, 50, 60}), 32, {10, 20, 30, 255, 40, 50, 60, 255}, {}},
        {"grey 8", spec(3, 1, 0, 8, {0, 128, 255}), 32, {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}, {}},
        {"grey 4", spec(2, 1, 0, 4, {0x1F}), 32, {17, 17, 17, 255, 255, 255, 255, 255}, {}},
        {"grey + alpha", spec(2, 1, 4, 8, {100, 0, 200, 255}), 32, {100, 100, 100, 0, 200, 200, 200, 255}, {}},
        {"RGBA 16 (high bytes kept)", spec(1, 1, 6, 16, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0x80, 0x01}), 32,
         {0x12, 0xAB, 0xFF, 0x80}, {}},
        {"RGB 16", spec(1, 1, 2, 16, {0x01, 0x00, 0x02, 0x00, 0xFE, 0xFF}), 32, {1, 2, 0xFE, 255}, {}},
        {"palette + transparency",
         spec(3, 1, 3, 8, {2, 0, 1}, {255, 0, 0, 0, 255, 0, 0, 0, 255}, {0, 128}), 8, {2, 0, 1},
         {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255}},
        {"palette 2-bit", spec(4, 1, 3, 2, {0b00011011}, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}), 8, {0, 1, 2, 3},
         {1, 1, 1, 255, 2, 2, 2, 255}},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::writePng(host("case.png"), c.spec));
        RkImage* img = RkPNGImageRead("host0:case.png");
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->width, c.spec.width);
        EXPECT_EQ(img->height, c.spec.height);
        EXPECT_EQ(img->depth, c.depth);
        EXPECT_EQ(imagePixels(img), c.pixels);
        if (c.depth == 8) {
            ASSERT_NE(img->palette, nullptr);
            // Compares just as many bytes as the case lists; the 2-bit case gives four colours but
            // checks the first two entries.
            Pixels pal(reinterpret_cast<uint8_t*>(img->palette), reinterpret_cast<uint8_t*>(img->palette) + c.palette.size());
            EXPECT_EQ(pal, c.palette);
        }
        RkImageDestroy(img);
    }
}

TEST_F(KitPng, CorruptOrTruncatedFilesGiveNull) {
    Pixels rgba(16 * 16 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 31);
    std::vector<uint8_t> good = testsupport::encodePng(spec(16, 16, 6, 8, rgba));
    // Makes sure that the cuts below, at 8 and 20 bytes and 12 from the end, fall at different
    // places inside the file.
    ASSERT_GT(good.size(), 60u);
    std::string bytes(good.begin(), good.end());
    std::string flipped = bytes;
    flipped[bytes.size() / 2] ^= 0x55;  // damaged compressed data (crc mismatch)
    // The last 12 bytes are the IEND chunk (length, type and CRC, no data), so "all but the end"
    // has all its pixels and must still be refused.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"signature only", bytes.substr(0, 8)},
        {"20 bytes", bytes.substr(0, 20)},
        {"half", bytes.substr(0, bytes.size() / 2)},
        {"all but the end", bytes.substr(0, bytes.size() - 12)},
        {"damaged", flipped},
        {"not a png", "GIF89a this is not a png at all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("bad.png", c.content);
        EXPECT_EQ(RkPNGImageRead("host0:bad.png"), nullptr);
    }
    EXPECT_EQ(RkPNGImageRead("host0:missing.png"), nullptr);
    // The undamaged bytes must read back, which shows that the nulls above come from the damage
    // and not from the encoder or the path.
    writeFile("good.png", bytes);
    RkImage* img = RkPNGImageRead("host0:good.png");
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(imagePixels(img), rgba);
    RkImageDestroy(img);
}

TEST_F(KitPng, WriteReadRoundTripByExtension) {
    RkImage* img = RkImageCreate(3, 2, 32);
    ASSERT_NE(RkImageAllocatePixels(img), nullptr);
    // 3 x 2 pixels of 4 bytes are 24 bytes; the values run from 0 to 230, so the alpha bytes
    // differ as well and have to survive the round trip.
    for (int i = 0; i < 24; ++i) img->pixels[i] = uint8_t(i * 10);
    ASSERT_EQ(RkImageWrite(img, "host0:shot.PNG"), img) << "extension without case";
    RkImage* back = RkPNGImageRead("host0:shot.PNG");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->depth, 32);
    EXPECT_EQ(imagePixels(back), imagePixels(img));
    RkImageDestroy(back);
    EXPECT_EQ(RkImageWrite(img, "host0:shot.bmp"), nullptr) << "no writer for the extension";
    EXPECT_EQ(RkImageWrite(img, "host0:shot"), nullptr);
    RkImageDestroy(img);

    RkImage* pal = RkImageCreate(2, 2, 8);
    ASSERT_NE(RkImageAllocatePixels(pal), nullptr);
    pal->palette[0] = {10, 20, 30, 255};
    // An alpha of 0 next to one of 255 checks that palette transparency is written too, not just
    // the colours.
    pal->palette[1] = {40, 50, 60, 0};
    const uint8_t idx[4] = {0, 1, 1, 0};
    std::memcpy(pal->pixels, idx, 4);
    ASSERT_EQ(RkPNGImageWrite(pal, "host0:pal.png"), pal);
    RkImage* pback = RkPNGImageRead("host0:pal.png");
    ASSERT_NE(pback, nullptr);
    EXPECT_EQ(pback->depth, 8);
    EXPECT_EQ(imagePixels(pback), imagePixels(pal));
    // Two entries are compared because only those two were set and used.
    EXPECT_EQ(std::memcmp(pback->palette, pal->palette, 2 * sizeof(RkRGBA)), 0);
    RkImageDestroy(pback);
    RkImageDestroy(pal);
}

TEST(KitImage, ImagesViewsAndRasters) {
    EXPECT_EQ(RkImageCreate(0, 4, 32), nullptr);
    EXPECT_EQ(RkImageCreate(4, 4, 24), nullptr);

    // Palette image -> raster expands through the palette.
    RkImage* pal = RkImageCreate(2, 1, 8);
    RkImageAllocatePixels(pal);
    pal->palette[3] = {1, 2, 3, 4};
    pal->palette[7] = {5, 6, 7, 255};
    pal->pixels[0] = 3;
    pal->pixels[1] = 7;
    RkInt32 w, h, d, fmt;
    // An 8-bit image asks for an 8888 raster, so each index must be replaced by its palette
    // colour: 3 and 7 turn into the eight bytes of expected.
    ASSERT_EQ(RkImageFindRasterFormat(pal, rkRASTERTYPETEXTURE, &w, &h, &d, &fmt), pal);
    EXPECT_EQ(fmt, rkRASTERTYPETEXTURE | rkRASTERFORMAT8888);
    RkRaster* r = RkRasterCreate(w, h, d, fmt);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(RkRasterSetFromImage(r, pal), r);
    const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 255};
    EXPECT_EQ(std::memcmp(r->pixels, expected, 8), 0);
    EXPECT_TRUE(r->hasAlpha);

    // Raster -> 32-bit image, the same bytes.
    RkImage* full = RkImageCreate(2, 1, 32);
    RkImageAllocatePixels(full);
    ASSERT_EQ(RkImageSetFromRaster(full, r), full);
    EXPECT_EQ(std::memcmp(full->pixels, expected, 8), 0);

    // Size mismatch refused.
    RkImage* other = RkImageCreate(3, 1, 32);
    RkImageAllocatePixels(other);
    EXPECT_EQ(RkRasterSetFromImage(r, other), nullptr);

    // Views over another image's pixels and palette are not freed with the view.
    RkImage* view = RkImageCreate(1, 1, 8);
    // The view borrows memory from pal, so pal has to outlive it. Starting at pixels + 1, its
    // single pixel is the second index of pal, 7.
    RkImageSetStride(view, pal->stride);
    RkImageSetPixels(view, pal->pixels + 1);
    RkImageSetPalette(view, pal->palette);
    EXPECT_EQ(view->pixels[0], 7);
    RkImageDestroy(view);
    EXPECT_EQ(pal->pixels[1], 7);

    RkImageDestroy(other);
    RkImageDestroy(full);
    RkImageDestroy(pal);
    RkRasterDestroy(r);

    RkRaster* z = RkRasterCreate(4, 2, 32, rkRASTERTYPEZBUFFER);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(RkRasterGetType(z), rkRASTERTYPEZBUFFER);
    // Four pixels of 4 bytes make a row of 16 bytes.
    EXPECT_EQ(RkRasterGetStride(z), 16);
    RkRasterDestroy(z);
    // Fresh rasters hold zeros, small (from reused heap) and large alike.
    for (RkInt32 depth : {8, 32})
        for (RkInt32 side : {3, 700}) {
            // Filled with 0xA5 and released right before the raster is made, so the heap may hand
            // the same memory out again and a missing clear would show. clear() alone keeps the
            // capacity; shrink_to_fit is what asks for its release.
            std::vector<uint8_t> junk(size_t(side) * side * 4, 0xA5);  // freed just before
            junk.clear();
            junk.shrink_to_fit();
            RkRaster* fresh = RkRasterCreate(side, side, depth, rkRASTERTYPETEXTURE);
            ASSERT_NE(fresh, nullptr);
            // Counts whole strides, so padding bytes have to be zero as well.
            const size_t n = size_t(fresh->stride) * side;
            EXPECT_EQ(std::count(fresh->pixels, fresh->pixels + n, uint8_t(0)), std::ptrdiff_t(n))
                << depth << " " << side;
            RkRasterDestroy(fresh);
        }
    EXPECT_EQ(RkRasterCreate(0, 1, 32, rkRASTERTYPECAMERA), nullptr);
}

// A 32-bit picture's raster has alpha when any one pixel's alpha is below
// 255, wherever it stands; the colour bytes do not count.
TEST(KitImage, RasterAlphaFromAnyPixel) {
    struct Case {
        const char* what;
        int x, y;  // the pixel whose alpha is 254; x < 0: none
        bool alpha;
    };
    // Width 37 leaves pixel 36 over after blocks of 2 or 4, so a scan in blocks that forgets its
    // remainder fails on "last of a row" or "last pixel".
    const Case cases[] = {
        {"all opaque", -1, 0, false}, {"first pixel", 0, 0, true},   {"last of a row", 36, 0, true},
        {"inside", 17, 1, true},      {"last pixel", 36, 2, true},
    };
    for (const Case& c : cases) {
        RkImage* image = RkImageCreate(37, 3, 32);
        ASSERT_NE(image, nullptr);
        RkImageAllocatePixels(image);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 37; ++x) {
                RkUInt8* p = image->pixels + y * image->stride + 4 * x;
                // The largest value is 36 * 7 + 2 = 254, so every colour byte is below 255 even in
                // the opaque case. A test of the wrong byte would report alpha there.
                p[0] = p[1] = p[2] = RkUInt8(x * 7 + y);
                p[3] = x == c.x && y == c.y ? 254 : 255;
            }
        RkRaster* r = RkRasterCreate(37, 3, 32, rkRASTERTYPETEXTURE);
        ASSERT_EQ(RkRasterSetFromImage(r, image), r) << c.what;
        EXPECT_EQ(bool(r->hasAlpha), c.alpha) << c.what;
        // Checks the last row, 37 * 4 = 148 bytes, each side by its own stride, since the two need
        // not be equal.
        EXPECT_EQ(std::memcmp(r->pixels + 2 * r->stride, image->pixels + 2 * image->stride, 37 * 4), 0) << c.what;
        RkRasterDestroy(r);
        RkImageDestroy(image);
    }
}

TEST(KitImage, FormatRegistryAndPath) {
    RkImageUnregisterAllFormats();
    EXPECT_FALSE(RkImageRegisterImageFormat("", nullptr, nullptr));
    EXPECT_TRUE(RkImageRegisterImageFormat("png", RkPNGImageRead, RkPNGImageWrite));
    // A format may have a writer and no reader; the lookup for raw then gives null, just as for an
    // unknown extension.
    EXPECT_TRUE(RkImageRegisterImageFormat("raw", nullptr, RkPNGImageWrite));
    EXPECT_EQ(RkImageFindReader("a/b.PnG"), RkPNGImageRead);
    EXPECT_EQ(RkImageFindReader("a/b.raw"), nullptr);
    // The dot stands in a folder name, so b has no extension.
    EXPECT_EQ(RkImageFindReader("a.png/b"), nullptr);
    RkImageUnregisterAllFormats();

    const std::string longPath(300, 'p');
    EXPECT_STREQ(RkImageSetPath(longPath.c_str()), longPath.c_str());
    EXPECT_EQ(std::string(RkImageGetPath()), longPath);
    RkImageSetPath(nullptr);
    EXPECT_STREQ(RkImageGetPath(), "");
}

// ---- 8-bit RGBA files written here byte by byte ----

void appendBE32(std::string& s, uint32_t v) {
    // Highest byte first, as PNG stores its numbers: 37 is appended as 00 00 00 25 in hex.
    for (int k = 0; k < 4; ++k) s += char(v >> (24 - 8 * k));
}

std::string pngChunk(const char* type, const std::string& data) {
    std::string c;
    appendBE32(c, uint32_t(data.size()));
    c += std::string(type, 4) + data;
    // The CRC covers type and data but not the length, hence the start at byte 4 and the size + 4.
    // As it is computed here, a fault put into data beforehand still gets a valid CRC.
    appendBE32(c, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(c.data()) + 4, uInt(data.size() + 4))));
    return c;
}

// Row y of `rgba` filtered by `filter` (5 and up: written as they are).
std::string filterRow(const Pixels& rgba, int w, int y, int filter) {
    const size_t n = size_t(w) * 4;
    const uint8_t* row = rgba.data() + size_t(y) * n;
    const uint8_t* above = y > 0 ? row - n : nullptr;
    std::string out(1, char(filter));
    for (size_t i = 0; i < n; ++i) {
        // The neighbours are a to the left, b above and c above left, one pixel of 4 bytes apart.
        // They come from the unfiltered bytes, and those outside the picture count as 0.
        const int a = i >= 4 ? row[i - 4] : 0, b = above ? above[i] : 0, c = i >= 4 && above ? above[i - 4] : 0;
        // Distances of the Paeth estimate a + b - c from a, b and c. With a = 10, b = 20, c = 15
        // they are 5, 5 and 0, so c is chosen; ties go to a first, then b.
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predicted = filter == 1   ? a
                              : filter == 2 ? b
                              : filter == 3 ? (a + b) / 2
                              : filter == 4 ? (pa <= pb && pa <= pc ? a : pb <= pc ? b : c)
                                            : 0;
        // The difference wraps modulo 256: 3 - 250 is stored as 9, and the reader's 9 + 250 = 259
        // wraps back to 3.
        out += char(uint8_t(row[i] - predicted));
    }
    return out;
}

std::string zlibOf(const std::string& raw, int level) {
    // compressBound gives the worst case; compress2 then sets size to the length really used, and
    // the resize below drops the rest.
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                        uLong(raw.size()), level),
              Z_OK);
    out.resize(size);
    return out;
}

// The plainest files (8-bit RGBA, IHDR, IDATs and IEND alone) are read
// straight; those and every file made from them by a fault (a byte
// changed with its CRC or without, the stream cut, longer or ended early,
// a filter the format has not, a window past 32 KiB, another chunk,
// bytes in IEND, the file cut) read as libpng reads them, or are refused
// as it refuses them.
TEST_F(KitPng, PlainestFilesReadStraightAsLibpngReadsThem) {
    // The switch is global, so it is turned on again after each read and later reads do not depend
    // on the last argument here.
    auto read = [&](const std::string& bytes, bool direct) {
        writeFile("made.png", bytes);
        rkinternal::setDirectPng(direct);
        RkImage* image = RkPNGImageRead("host0:made.png");
        rkinternal::setDirectPng(true);
        return image;
    };
    int whole = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        // Each seed has its own generator, so the seed in the trace is enough to rebuild a failing
        // file. Adding or moving a draw changes all the files.
        std::mt19937 rng(seed);
        const int w = 1 + int(rng() % 37), h = 1 + int(rng() % 19);
        Pixels rgba(size_t(w) * h * 4);
        // Noise; runs of one value; or values of few kinds, which meet
        // each tie of the predictors.
        const unsigned kind = rng() % 4;
        // In runs, each index divisible by 7 draws a new value. That includes index 0, so rgba[i -
        // 1] never reaches before the start.
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = kind == 0 ? uint8_t(rng()) : kind == 1 && i % 7 ? rgba[i - 1] : uint8_t(rng() % 16 ? rng() % 6 * 2 : 255);
        const int fault = int(seed % 13);
        std::string raw;
        const int badRow = int(rng() % unsigned(h));
        for (int y = 0; y < h; ++y) raw += filterRow(rgba, w, y, fault == 4 && y == badRow ? 5 : int(rng() % 5));
        // Takes 1 to 4 bytes off; the min keeps at least one byte even for the smallest picture,
        // whose raw data is 5 bytes.
        if (fault == 5) raw.resize(raw.size() - 1 - rng() % std::min<size_t>(4, raw.size() - 1));  // it ends early
        if (fault == 6) raw += std::string(1 + rng() % 5, '\x07');                                // and late
        std::string stream = zlibOf(raw, int(rng() % 10));
        // Skips the two header bytes of the stream. The xor value is 1 to 255, never 0, so the
        // byte really changes.
        if (fault == 3) stream[2 + rng() % (stream.size() - 2)] ^= char(1 + rng() % 255);  // a byte of it
        if (fault == 7) stream[stream.size() - 1 - rng() % 4] ^= 0x21;                    // its check sum
        if (fault == 8) {  // a window of 64 KiB, the header's check made right
            // The header bytes read as one 16-bit number must be a multiple of 31. With flags
            // 0x80, 0x8880 leaves 7, so 24 is added and the second byte becomes 0x98. The last %
            // 31 turns 31 into 0 when nothing is missing. With the check right, only the window
            // size is wrong.
            const unsigned flags = uint8_t(stream[1]) & 0xE0u;
            stream[0] = char(0x88);
            stream[1] = char(flags | (31 - (0x8800u + flags) % 31) % 31);
        }
        if (fault == 9) stream += "tail";                                                 // bytes past its end

        std::string ihdr;
        appendBE32(ihdr, uint32_t(w));
        appendBE32(ihdr, uint32_t(h));
        // Bit depth 8, colour type 6, then compression, filter and interlace methods 0. The length
        // 5 is needed because the literal contains zero bytes.
        ihdr += std::string("\x08\x06\x00\x00\x00", 5);
        std::string file = "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", ihdr);
        if (fault == 10) file += pngChunk("tEXt", std::string("Title\0dots", 10));
        // The stream cut into IDATs, some of them empty.
        size_t at = 0;
        do {
            // A quarter of the pieces are empty; the others are capped at what is left, so the
            // stream comes out complete and in order.
            const size_t n = std::min(rng() % 4 == 0 ? 0 : 1 + rng() % stream.size(), stream.size() - at);
            file += pngChunk("IDAT", stream.substr(at, n));
            at += n;
        } while (at < stream.size());
        if (rng() % 4 == 0) file += pngChunk("IDAT", "");
        file += pngChunk("IEND", fault == 11 ? std::string("x") : std::string());
        // Applied to the finished file, so no CRC is adjusted and lengths, types or CRCs may be
        // hit too. Both this and the cut below spare the 8 signature bytes.
        if (fault == 1) file[8 + rng() % (file.size() - 8)] ^= char(1 + rng() % 255);  // a byte changed
        if (fault == 2) file.resize(8 + rng() % (file.size() - 8));                   // the file cut
        SCOPED_TRACE("seed " + std::to_string(seed) + ", fault " + std::to_string(fault));
        RkImage* plain = read(file, false);
        RkImage* direct = read(file, true);
        // Must stop the test on a mismatch: the comparisons below use plain whenever direct is
        // set.
        ASSERT_EQ(direct == nullptr, plain == nullptr);
        if (fault == 0) {
            ASSERT_NE(direct, nullptr);
            EXPECT_EQ(imagePixels(direct), rgba);
            ++whole;
        }
        if (direct) {
            EXPECT_EQ(direct->width, plain->width);
            EXPECT_EQ(direct->height, plain->height);
            EXPECT_EQ(direct->depth, plain->depth);
            EXPECT_EQ(imagePixels(direct), imagePixels(plain));
        }
        // Both are null for a refused file, so RkImageDestroy has to accept null.
        RkImageDestroy(plain);
        RkImageDestroy(direct);
    }
    // Seeds 13, 26 up to 143 give fault 0, which makes 11 whole files. Fewer seeds or more kinds
    // of fault would need another bound.
    EXPECT_GT(whole, 10);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its public interface).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

namespace {

std::atomic<size_t> largestAllocation{0};
std::atomic<bool> watching{false};

// Runs inside the allocator, so it must not allocate; it only touches atomics. A failed exchange
// reloads seen, and the loop ends once size is stored or no longer larger.
void noteAllocation(const volatile void*, size_t size) {
    if (!watching.load()) return;
    size_t seen = largestAllocation.load();
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
}
void noteFree(const volatile void*) {}

uint32_t crc32Of(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Overwrites four bytes in place; the string must already reach at + 4.
void putBE32(std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = char(v >> (24 - 8 * k));
}

}  // namespace

// A small file claiming the largest allowed size is refused before any
// pixel memory is reserved: deflate cannot expand it that far.
TEST_F(KitPng, SizeTheFileCannotHoldIsRefusedBeforeAllocating) {
    std::vector<uint8_t> small = testsupport::encodePng(spec(1, 1, 6, 8, {1, 2, 3, 4}));
    std::string bytes(small.begin(), small.end());
    ASSERT_EQ(bytes.substr(12, 4), "IHDR");
    putBE32(bytes, 16, 8192);  // width
    putBE32(bytes, 20, 8192);  // height: 8192 x 8192 pixels of 4 bytes
    // Covers 17 bytes from offset 12: 4 of type and 13 of header data. Without a matching CRC the
    // file could be refused for that reason and the size check would go untested.
    putBE32(bytes, 29, crc32Of(reinterpret_cast<const uint8_t*>(bytes.data()) + 12, 17));
    writeFile("huge.png", bytes);

    // Static, so repeating the test in one process does not install the hooks again.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree) != 0;
    ASSERT_TRUE(installed);
    largestAllocation = 0;
    watching = true;
    RkImage* img = RkPNGImageRead("host0:huge.png");
    watching = false;
    const size_t largest = largestAllocation.load();
    EXPECT_EQ(img, nullptr);
    // The claimed picture needs 8192 * 8192 * 4 bytes, or 256 MiB; the bound of 16 MiB leaves room
    // for working buffers but not for the pixels.
    EXPECT_LT(largest, size_t(16) << 20);
}
#endif
