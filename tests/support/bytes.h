// Little-endian byte builders for hand-made binary fixtures.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

inline Bytes le16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }

inline Bytes le32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

inline Bytes f32(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return le32(bits);
}

// The characters, plus a terminating zero when `nul`.
inline Bytes text(const std::string& s, bool nul = true) {
    Bytes out(s.begin(), s.end());
    if (nul) out.push_back(0);
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Library stamp of chunk headers written by version 0x37002, build 0x65.
constexpr std::uint32_t kChunkStamp = 0x1C020065;

// 12-byte chunk header {type, payload length, stamp} followed by the payload.
inline Bytes chunk(std::uint32_t type, const Bytes& payload, std::uint32_t stamp = kChunkStamp) {
    return cat({le32(type), le32(std::uint32_t(payload.size())), le32(stamp), payload});
}

// A header whose length field is given explicitly (for lying or partial chunks).
inline Bytes chunkHeader(std::uint32_t type, std::uint32_t length, std::uint32_t stamp = kChunkStamp) {
    return cat({le32(type), le32(length), le32(stamp)});
}

}  // namespace testsupport
