// A ".fat" container read here apart from its reader: little-endian
// words, at byte 0 the checksum of bytes 4 on (256 samples, below), at 4
// the magic "FATFILE!", at 12 the version (0 or 1), at 16 the number of
// members, at 20 the directory's offset, and there 136 bytes a member: a
// NUL-ended name in 128 bytes, the offset of its bytes from the file's
// start, its size. What the reader must answer: 1 for no bytes at all
// (attached, they would be read from a file), 3 for another magic, 4 for
// a version of 2 or more, 5 (corrupted) for a container under 24 bytes,
// one over 8,421,508 bytes (past the checksum's exact range), a checksum
// that does not match, a directory or a member that reaches past the end
// or a name with no NUL; else 0 and the members.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzzfat {

struct Member {
    std::string name;
    uint32_t offset, size;
};

inline uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

constexpr uint64_t kLongest = 8421508;  // the checksum's positions stay exact up to here

// The checksum: 256 bytes sampled evenly (sample i reads byte i x length / 256)
// as signed chars, h = h x 33 + byte from 5381, bit 31 cleared.
inline uint32_t checksum(const uint8_t* p, uint64_t length) {
    uint32_t h = 5381;
    for (uint64_t i = 0; i < 256 && length; ++i) h = h * 33u + uint32_t(int32_t(int8_t(p[i * length / 256])));
    return length ? h & 0x7fffffffu : 0;
}

// What the reader must answer for the container, and its members when 0.
inline int expected(const uint8_t* data, size_t size, std::vector<Member>* members = nullptr) {
    if (size == 0) return 1;  // no bytes: the file would be read, and there is none
    if (size < 24) return 5;
    if (std::memcmp(data + 4, "FATFILE!", 8) != 0) return 3;
    if (le32(data + 12) >= 2) return 4;
    if (size > kLongest || checksum(data + 4, size - 4) != le32(data)) return 5;
    const uint64_t count = le32(data + 16), at = le32(data + 20);
    if (at + count * 136 > size) return 5;
    std::vector<Member> out;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = data + at + i * 136;
        const void* end = std::memchr(e, 0, 128);
        if (!end) return 5;
        const Member m{std::string(reinterpret_cast<const char*>(e), static_cast<const uint8_t*>(end) - e),
                       le32(e + 128), le32(e + 132)};
        if (uint64_t(m.offset) + m.size > size) return 5;
        out.push_back(m);
    }
    if (members) *members = std::move(out);
    return 0;
}

}  // namespace fuzzfat
