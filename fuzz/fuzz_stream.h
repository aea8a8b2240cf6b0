// The kit's chunked streams read here apart from the kit: a cursor with
// the rules of a memory stream (a read or a skip past the end takes what
// is left and fails), chunk headers (type, length, stamp: the version is
// (((stamp >> 14) & 0x3FF00) + 0x30000) | ((stamp >> 16) & 0x3F) when the
// stamp's upper half is not 0, else stamp << 8), the search for a chunk of
// a type (others skipped by their length; found, its version must lie in
// 0x35000..0x37002), and the kit's records the toolkit embeds: the matrix
// (a struct chunk of at least 52 bytes: right, up, at, position, the flags
// word of which bits 0 and 1 are the type, orthonormal when both are set)
// and the texture (a struct chunk of at least 4 bytes holding the filter
// and addressing word, name and mask string chunks of 8-bit or 16-bit
// characters kept to 127, an extension chunk skipped whole). Each record
// has a check of what a reader made of it against what the bytes say.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "fuzz_base.h"
#include "fuzz_png.h"
#include "rk/rk.h"

namespace fuzzstream {

// Where in what a reader made a field lies ("scene child 2's brush"), for messages.
using Where = std::string;

[[noreturn]] inline void wrong(const Where& where, const std::string& what) {
    fuzzenv::fail("%s: %s", where.c_str(), what.c_str());
}

inline std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

inline bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline void expectInt(const Where& where, const char* field, long long got, long long want) {
    if (got != want) wrong(where, std::string(field) + " is " + std::to_string(got) + ", should be " + std::to_string(want));
}

inline void expectReal(const Where& where, const char* field, float got, float want) {
    if (!sameBits(got, want)) wrong(where, std::string(field) + " is " + number(got) + ", should be " + number(want));
}

inline void expectString(const Where& where, const char* field, const std::string& got, const std::string& want) {
    if (got != want)
        wrong(where, std::string(field) + " is '" + got.substr(0, 60) + "' (" + std::to_string(got.size()) +
                         " bytes), should be '" + want.substr(0, 60) + "' (" + std::to_string(want.size()) + " bytes)");
}

// A memory stream over the input.
struct Stream {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    size_t left() const { return size - at; }
    bool read(void* out, size_t n) {
        if (n > left()) {
            at = size;
            return false;
        }
        if (n) std::memcpy(out, data + at, n);
        at += n;
        return true;
    }
    bool skip(uint64_t n) {
        if (n > left()) {
            at = size;
            return false;
        }
        at += size_t(n);
        return true;
    }
    bool i32(int32_t& v) { return word(&v); }
    bool u32(uint32_t& v) { return word(&v); }
    bool real(float& v) { return word(&v); }
    bool i32s(int32_t* v, size_t n) { return words(v, n); }
    bool reals(float* v, size_t n) { return words(v, n); }
    bool i16s(int16_t* v, size_t n) {
        uint8_t bytes[2];
        for (size_t i = 0; i < n; ++i) {
            if (!read(bytes, 2)) return false;
            v[i] = int16_t(bytes[0] | bytes[1] << 8);
        }
        return true;
    }

    // Little-endian 32-bit words, read as one block: a short block fails whole.
    template <typename T>
    bool words(T* v, size_t n) {
        static_assert(sizeof(T) == 4);
        if (4 * n > left()) {
            at = size;
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = data + at + 4 * i;
            const uint32_t bits = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
            std::memcpy(&v[i], &bits, 4);
        }
        at += 4 * n;
        return true;
    }
    template <typename T>
    bool word(T* v) {
        return words(v, 1);
    }
};

inline uint32_t versionOf(uint32_t stamp) {
    if (stamp & 0xFFFF0000u) return (((stamp >> 14) & 0x3FF00) + 0x30000) | ((stamp >> 16) & 0x3F);
    return stamp << 8;
}

inline bool versionTaken(uint32_t version) { return version >= 0x35000 && version <= 0x37002; }

struct Header {
    uint32_t type = 0, length = 0, version = 0;
};

inline bool header(Stream& s, Header& h) {
    uint32_t w[3];
    if (!s.words(w, 3)) return false;
    h = {w[0], w[1], versionOf(w[2])};
    return true;
}

// Finds the next chunk of `type`; its length.
inline bool find(Stream& s, uint32_t type, uint32_t* length = nullptr) {
    for (;;) {
        Header h;
        if (!header(s, h)) return false;
        if (h.type == type) {
            if (!versionTaken(h.version)) return false;
            if (length) *length = h.length;
            return true;
        }
        if (!s.skip(h.length)) return false;
    }
}

// ---------------------------------------------------------------- matrices

struct Matrix {
    float v[12] = {};  // right, up, at, position
    uint32_t type = 0;
};

// The record of a matrix chunk, the chunk header already read.
inline bool matrix(Stream& s, Matrix& m) {
    uint32_t length;
    if (!find(s, 0x1, &length) || length < 52) return false;
    uint32_t words[13];
    if (!s.words(words, 13)) return false;
    if (length > 52 && !s.skip(length - 52)) return false;
    std::memcpy(m.v, words, sizeof m.v);
    m.type = words[12] & 3;
    return true;
}

// A matrix made orthonormal: `at` keeps its direction, `right` is up x at
// made unit, `up` is at x right. Checked with a tolerance where the inputs
// are of sane sizes and well apart, else as an orthonormal triple only.
inline void checkOrthonormal(const Where& where, const RkMatrix& got, const Matrix& want) {
    const float* in = want.v;
    const float* rows[3] = {&got.right.x, &got.up.x, &got.at.x};
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(in[i])) return;  // what a non-finite matrix becomes is the kit's own
    }
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    auto cross = [](const double* a, const double* b, double* out) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    double r[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 3; ++c) r[i][c] = rows[i][c];
    }
    const char* names[3] = {"right", "up", "at"};
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(std::sqrt(dot(r[i], r[i])) - 1.0) > 1e-4)
            wrong(where, std::string("the orthonormal matrix's ") + names[i] + " is not of unit length");
        for (int j = i + 1; j < 3; ++j) {
            if (std::fabs(dot(r[i], r[j])) > 1e-4)
                wrong(where, std::string("the orthonormal matrix's ") + names[i] + " and " + names[j] + " are not at right angles");
        }
    }
    double handed[3];
    cross(r[2], r[0], handed);
    if (dot(handed, r[1]) < 0.999) wrong(where, "the orthonormal matrix's up is not at x right");
    const double up[3] = {in[3], in[4], in[5]}, at[3] = {in[6], in[7], in[8]};
    const double atLength = std::sqrt(dot(at, at)), upLength = std::sqrt(dot(up, up));
    if (!(atLength > 1e-6 && atLength < 1e6 && upLength > 1e-6 && upLength < 1e6)) return;
    double a[3] = {at[0] / atLength, at[1] / atLength, at[2] / atLength}, right[3];
    cross(up, a, right);
    const double rightLength = std::sqrt(dot(right, right));
    if (rightLength < 1e-3 * upLength) return;  // up nearly along at: the kit's fallback
    for (double& c : right) c /= rightLength;
    double newUp[3];
    cross(a, right, newUp);
    const double* want3[3] = {right, newUp, a};
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 3; ++c) {
            if (std::fabs(r[i][c] - want3[i][c]) > 2e-4)
                wrong(where, std::string("the orthonormal matrix's ") + names[i] + " is (" + number(r[i][0]) + ", " +
                                 number(r[i][1]) + ", " + number(r[i][2]) + "), the record gives (" + number(want3[i][0]) +
                                 ", " + number(want3[i][1]) + ", " + number(want3[i][2]) + ")");
        }
    }
}

// A matrix read against its record: the rows as stored, or orthonormal,
// the position as stored, the type bits as its only flags.
inline void checkMatrix(const Where& where, const RkMatrix& got, const Matrix& want) {
    const RkV3d* rows[4] = {&got.right, &got.up, &got.at, &got.pos};
    const char* names[4] = {"right", "up", "at", "position"};
    for (int r = want.type == 3 ? 3 : 0; r < 4; ++r) {
        const float g[3] = {rows[r]->x, rows[r]->y, rows[r]->z};
        if (std::memcmp(g, want.v + 3 * r, sizeof g) != 0)
            wrong(where, std::string("the matrix's ") + names[r] + " is (" + number(g[0]) + ", " + number(g[1]) + ", " +
                             number(g[2]) + "), the record gives (" + number(want.v[3 * r]) + ", " +
                             number(want.v[3 * r + 1]) + ", " + number(want.v[3 * r + 2]) + ")");
    }
    if (want.type == 3) checkOrthonormal(where, got, want);
    expectInt(where, "the matrix's flags", got.flags, want.type);
}

// ---------------------------------------------------------------- textures

// A string chunk's text as a reader with a buffer of `room` bytes keeps it.
inline bool string(Stream& s, std::string& out, uint32_t room = 128) {
    Header h;
    for (;;) {
        if (!header(s, h)) return false;
        if (h.type == 0x2 || h.type == 0x13) break;
        if (!s.skip(h.length)) return false;
    }
    if (!versionTaken(h.version)) return false;
    const bool wide = h.type == 0x13;
    const uint32_t chars = wide ? h.length / 2 : h.length;
    const uint32_t keep = std::min(chars, room - 1);
    std::string text(keep, '\0');
    for (uint32_t i = 0; i < keep; ++i) {
        uint8_t unit[2];
        if (!s.read(unit, wide ? 2 : 1)) return false;
        text[i] = char(unit[0]);
    }
    const uint32_t consumed = wide ? keep * 2 : keep;
    if (consumed < h.length && !s.skip(h.length - consumed)) return false;
    out = text.c_str();
    return true;
}

// What a texture name loads as, by the fuzz environment's files.
struct Picture {
    bool known = false;  // whether the environment can say
    bool loads = false;
    fuzzpng::Pixels pixels;
};
using Pictures = std::function<Picture(const std::string& name)>;

struct Texture {
    uint32_t word = 0;  // the struct chunk's flags word
    std::string name, mask;
    Picture picture, maskPicture;

    // The filter and addressing word of a texture this read loads: the low
    // 16 bits, the v mode that of u where it is 0.
    uint32_t filterAddressing() const {
        uint32_t w = word & 0xFFFF;
        if ((w & 0xF000) == 0) w |= (w & 0x0F00) << 4;
        return w;
    }
    // Whether the read gives a texture: true, false, or none when the
    // environment cannot say.
    std::optional<bool> loads() const {
        if (name.empty()) return false;
        if (!picture.known || (!mask.empty() && !maskPicture.known)) return std::nullopt;
        if (!picture.loads) return false;
        if (mask.empty()) return true;
        return maskPicture.loads && maskPicture.pixels.width == picture.pixels.width &&
               maskPicture.pixels.height == picture.pixels.height;
    }
};

// A texture chunk's payload, the chunk header already read: whether the
// record is whole (a texture can load only then).
inline bool texture(Stream& s, Texture& t, const Pictures& pictures) {
    uint32_t length;
    if (!find(s, 0x1, &length) || length < 4) return false;
    if (!s.u32(t.word) || (length > 4 && !s.skip(length - 4))) return false;
    if (!string(s, t.name) || !string(s, t.mask)) return false;
    t.picture = pictures(t.name);
    if (!t.mask.empty()) t.maskPicture = pictures(t.mask);
    Header h;
    return header(s, h) && h.type == 0x3 && s.skip(h.length);
}

// A texture a read loaded against its record: name, mask, raster and
// texels, and, unless `word` says otherwise, its filter and addressing word.
inline void checkTexture(const Where& where, const RkTexture* got, const Texture& want, uint32_t word) {
    expectString(where, "the texture's name", RkTextureGetName(got), want.name);
    expectString(where, "the texture's mask", RkTextureGetMaskName(got), want.mask);
    if (RkTextureGetFilterAddressing(got) != word) {
        char text[160];
        std::snprintf(text, sizeof text, "the texture's filter and addressing word is 0x%04x, the record's 0x%08x gives 0x%04x",
                      unsigned(RkTextureGetFilterAddressing(got)), unsigned(want.word), unsigned(word));
        wrong(where, text);
    }
    if (!want.picture.known || !want.picture.loads) return;
    if (!want.mask.empty() && !want.maskPicture.known) return;  // a mask of a name the model cannot tell
    fuzzpng::Pixels mask = want.mask.empty() ? want.picture.pixels : want.maskPicture.pixels;
    if (want.mask.empty()) {
        // No mask: the picture's own alpha.
        for (size_t i = 0; i < mask.rgba.size(); i += 4) std::memset(&mask.rgba[i], mask.rgba[i + 3], 3);
    }
    fuzzpng::checkTexels(RkTextureGetRaster(got), want.picture.pixels, mask);
}

}  // namespace fuzzstream
