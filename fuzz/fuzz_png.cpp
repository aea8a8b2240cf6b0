// PNG images, read from a file as the kit reads textures. A picture libpng
// reads within the reader's limits (fuzz_png.h) gives an image, checked
// against the file's own pixels: its size, its depth (8-bit indices and a
// palette for a palette picture, else 32-bit RGBA) and the RGBA of every
// pixel. Each input is read as it stands and, when the CRCs of its IDAT
// chunks or the check of the zlib stream they hold do not fit their bytes,
// again with them fitted: a change to the compressed rows then reaches
// the rows' filters instead of failing a check. (The other chunks keep
// their CRCs: a change to the header still fails its check, as it did,
// rather than make large pictures of most inputs.)
#include <zlib.h>

#include "fuzz_env.h"
#include "fuzz_png.h"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

void putBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// The file with the check of its IDATs' zlib stream (the Adler-32 of what
// it inflates to, after the stream's end) and the CRC of every whole IDAT
// made to fit; empty when they fit already.
std::vector<uint8_t> fitted(const uint8_t* data, size_t size) {
    if (size < 8) return {};
    std::vector<uint8_t> file(data, data + size);
    std::vector<std::pair<size_t, size_t>> idats;  // where the data starts, its length
    for (size_t at = 8; size >= 12 && at <= size - 12;) {
        const size_t length = be32(data + at);
        if (length > size - at - 12) break;
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) idats.emplace_back(at + 8, length);
        at += 12 + length;
    }
    std::vector<uint8_t> stream;
    for (auto [at, length] : idats) stream.insert(stream.end(), data + at, data + at + length);
    if (stream.size() > 2) {
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK) fuzzenv::fail("zlib does not start");
        z.next_in = stream.data() + 2;
        z.avail_in = uInt(stream.size() - 2);
        static std::vector<uint8_t> out(1 << 16);
        uLong adler = adler32(0, nullptr, 0);
        int r = Z_OK;
        while (r == Z_OK) {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            r = inflate(&z, Z_NO_FLUSH);
            adler = adler32(adler, out.data(), uInt(out.size() - z.avail_out));
        }
        const size_t end = 2 + size_t(z.total_in);
        inflateEnd(&z);
        if (r == Z_STREAM_END && stream.size() >= end + 4) {
            putBe32(stream.data() + end, uint32_t(adler));
            size_t from = 0;
            for (auto [at, length] : idats) {
                std::memcpy(file.data() + at, stream.data() + from, length);
                from += length;
            }
        }
    }
    for (auto [at, length] : idats)
        putBe32(file.data() + at + length, uint32_t(crc32(0, file.data() + at - 4, uInt(4 + length))));
    if (std::memcmp(file.data(), data, size) == 0) return {};
    return file;
}

// The RGBA of the image's pixel, through its palette when it has one.
const RkUInt8* rgbaAt(const RkImage* image, RkInt32 x, RkInt32 y) {
    const RkUInt8* row = image->pixels + size_t(y) * image->stride;
    if (image->depth == 32) return row + 4 * x;
    return reinterpret_cast<const RkUInt8*>(&image->palette[row[x]]);
}

void check(const uint8_t* data, size_t size) {
    fuzzenv::writeHostFile("fuzz.png", data, size);
    RkImage* image = RkPNGImageRead("host0:fuzz.png");
    fuzzpng::Pixels want;
    const bool readable = fuzzpng::read(data, size, want);
    if (!image) {
        if (readable && fuzzpng::taken(want, size))
            fuzzenv::fail("a picture of %u x %u libpng reads (%zu bytes) is refused", want.width, want.height, size);
        return;
    }
    if (!readable) fuzzenv::fail("an image read from a file libpng refuses");
    if (uint32_t(image->width) != want.width || uint32_t(image->height) != want.height)
        fuzzenv::fail("an image of %d x %d read from a picture of %u x %u", image->width, image->height, want.width,
                      want.height);
    if (image->depth != (want.palette ? 8 : 32))
        fuzzenv::fail("a %s picture read as an image of depth %d", want.palette ? "palette" : "grey or colour",
                      image->depth);
    for (RkInt32 y = 0; y < image->height; ++y) {
        for (RkInt32 x = 0; x < image->width; ++x) {
            const RkUInt8* got = rgbaAt(image, x, y);
            const uint8_t* w = want.at(x, y);
            if (std::memcmp(got, w, 4) != 0)
                fuzzenv::fail("pixel (%d, %d) read as RGBA %02x%02x%02x%02x, the file holds %02x%02x%02x%02x", x, y,
                              got[0], got[1], got[2], got[3], w[0], w[1], w[2], w[3]);
        }
    }
    fuzzenv::reached("an image read as the file holds it");
    RkImageDestroy(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    check(data, size);
    const std::vector<uint8_t> fit = fitted(data, size);
    if (!fit.empty()) check(fit.data(), fit.size());
    return 0;
}
