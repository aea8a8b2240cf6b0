// Datagrams of the ad-hoc libraries on loopback UDP.
#include <cstdio>
#include <cstring>

#include "psp/net/adhoc_internal.h"

namespace psp::host::adhoc {
namespace {

// Turns a Datagram into bytes and back. encode builds a body that depends on the kind, then puts a
// header of kHeaderSize bytes in front; decode checks that header and hands the rest to
// payloadFits. Both share one layout: magic at 0, version at 4, kind at 5, body length at 6,
// product at 8, sender at 24, receiver at 30, group at 36 and zeros from 44 on, with numbers
// little-endian. An offset changed on one side must change on the other.
constexpr std::uint8_t kMagic[4] = {'V', 'A', 'D', 'H'};
constexpr std::uint8_t kVersion = 1;

// Payload size rules per kind: fixed size, or a u32 length prefix (plus a
// u32 sequence for blocks) followed by exactly that many bytes.
bool payloadFits(Kind kind, const std::uint8_t* p, std::size_t size, Datagram& out)
{
    auto u32 = [](const std::uint8_t* b) {
        // Each byte is widened before its shift, since a byte of 0x80 or more moved up 24 bits as
        // an int would reach the sign bit.
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    };
    switch (kind) {
    case Kind::Beacon:
        if (size != kNicknameSize) return false;
        out.payload.assign(p, p + size);
        return true;
    case Kind::Hello: {
        if (size < 4) return false;
        std::uint32_t length = u32(p);
        // The bound is tested before the sum, which keeps the sum small. A prefix of 3 needs a
        // size of exactly 7.
        if (length > kMaxOption || size != 4 + static_cast<std::size_t>(length)) return false;
        out.payload.assign(p + 4, p + size);
        return true;
    }
    case Kind::Data: {
        if (size < 8) return false;
        out.sequence = u32(p);
        std::uint32_t length = u32(p + 4);
        // A block must carry data, so length 0 is refused here, while a Hello may be empty.
        if (length == 0 || length > kMaxBlock || size != 8 + static_cast<std::size_t>(length)) return false;
        out.payload.assign(p + 8, p + size);
        return true;
    }
    default:
        return size == 0;
    }
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> encode(const Datagram& d)
{
    std::vector<std::uint8_t> body;
    switch (d.kind) {
    case Kind::Beacon:
        body = d.payload;
        // Pads a short nickname with zeros or cuts a long one, because payloadFits takes a Beacon
        // of exactly kNicknameSize bytes. The padding stays in the decoded payload.
        body.resize(kNicknameSize, 0);
        break;
    case Kind::Hello:
        put32(body, static_cast<std::uint32_t>(d.payload.size()));
        body.insert(body.end(), d.payload.begin(), d.payload.end());
        break;
    case Kind::Data:
        put32(body, d.sequence);
        put32(body, static_cast<std::uint32_t>(d.payload.size()));
        body.insert(body.end(), d.payload.begin(), d.payload.end());
        break;
    default:
        break;
    }
    std::vector<std::uint8_t> out(kHeaderSize + body.size(), 0);
    std::memcpy(out.data(), kMagic, 4);
    out[4] = kVersion;
    out[5] = static_cast<std::uint8_t>(d.kind);
    // Low byte first: a body of 300 bytes (0x012C) is stored as 0x2C, 0x01.
    out[6] = static_cast<std::uint8_t>(body.size());
    out[7] = static_cast<std::uint8_t>(body.size() >> 8);
    std::memcpy(out.data() + 8, d.product.data(), 16);
    std::memcpy(out.data() + 24, d.from.data(), 6);
    std::memcpy(out.data() + 30, d.to.data(), 6);
    std::memcpy(out.data() + 36, d.group.data(), 8);
    if (!body.empty()) std::memcpy(out.data() + kHeaderSize, body.data(), body.size());
    return out;
}

bool decode(const std::uint8_t* bytes, std::size_t size, Datagram& out)
{
    // The fixed offsets and the subtraction of kHeaderSize below rely on this lower bound.
    if (bytes == nullptr || size < kHeaderSize || size > kMaxDatagram) return false;
    if (std::memcmp(bytes, kMagic, 4) != 0 || bytes[4] != kVersion) return false;
    std::uint8_t kind = bytes[5];
    if (kind < 1 || kind > kLastKind) return false;
    std::size_t length = static_cast<std::size_t>(bytes[6]) | static_cast<std::size_t>(bytes[7]) << 8;
    if (length != size - kHeaderSize) return false;
    for (std::size_t i = 44; i < kHeaderSize; ++i) {
        if (bytes[i] != 0) return false;
    }
    // A header refused above leaves out untouched, but payloadFits can still fail after the fields
    // are filled, so out counts only when the result is true.
    out = Datagram{};
    out.kind = static_cast<Kind>(kind);
    std::memcpy(out.product.data(), bytes + 8, 16);
    std::memcpy(out.from.data(), bytes + 24, 6);
    std::memcpy(out.to.data(), bytes + 30, 6);
    std::memcpy(out.group.data(), bytes + 36, 8);
    return payloadFits(out.kind, bytes + kHeaderSize, length, out);
}

Mac derivedMac(int port)
{
    // The port fills the last two bytes, high byte first: 5000 (0x1388) gives 02:00:7f:00:13:88.
    return Mac{0x02, 0x00, 0x7f, 0x00, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
}

bool isDerivedMac(const Mac& mac)
{
    return mac[0] == 0x02 && mac[1] == 0x00 && mac[2] == 0x7f && mac[3] == 0x00;
}

bool parseMac(const std::string& text, Mac& out)
{
    unsigned v[6];
    char tail;
    // The extra %c catches trailing text: a seventh conversion makes the count 7, so only a string
    // that ends after six groups passes.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) !=
        6) {
        return false;
    }
    bool nonZero = false;
    for (int i = 0; i < 6; ++i) {
        out[i] = static_cast<std::uint8_t>(v[i]);
        nonZero = nonZero || v[i] != 0;
    }
    return nonZero && (out[0] & 1) == 0;  // not zero, not a group address
}

}  // namespace psp::host::adhoc
