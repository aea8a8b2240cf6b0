// The members a ".fat" container's directory names, read here apart from
// its reader: at byte 16 the number of members, at byte 20 the directory's
// offset, and there 136 bytes a member (little-endian): a NUL-ended name
// in 128 bytes, the offset of its bytes from the file's start, its size.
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

// The directory's members, as far as the bytes hold whole entries.
inline std::vector<Member> members(const uint8_t* data, size_t size) {
    std::vector<Member> out;
    if (size < 24) return out;
    const uint64_t count = le32(data + 16), at = le32(data + 20);
    for (uint64_t i = 0; i < count && at + (i + 1) * 136 <= size; ++i) {
        const uint8_t* e = data + at + i * 136;
        out.push_back({std::string(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 128)),
                       le32(e + 128), le32(e + 132)});
    }
    return out;
}

}  // namespace fuzzfat
