/*
 * Hashes bytes from memory or from a stream, in chunks of 4096. Both functions start at the same
 * seed and go through step(), so the same bytes give the same sum either way.
 */
#include "CheckSum.h"

#include <cstdint>

namespace vantor {

namespace {

const uint32_t kSeed = 5381;

// Unsigned arithmetic wraps modulo 2^32. From the seed, 'a' (97) gives 5381 * 33 + 97 = 177670.
inline uint32_t step(uint32_t h, char byte)
{
    // The byte counts as a signed value: 0xFF adds -1.
    return h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte)));
}

}  // namespace

unsigned int computeCheckSum(const char* data, unsigned int size)
{
    uint32_t h = kSeed;
    for (unsigned int i = 0; i < size; ++i) {
        h = step(h, data[i]);
    }
    return h & 0x7FFFFFFFu;
}

unsigned int computeCheckSum(std::istream& in, unsigned int count)
{
    uint32_t h = kSeed;
    char chunk[4096];
    unsigned long long left = count;
    for (;;) {
        std::streamsize want = sizeof chunk;
        if (count != 0) {
            if (left == 0) {
                break;
            }
            if (left < sizeof chunk) {
                want = static_cast<std::streamsize>(left);
            }
        }
        in.read(chunk, want);
        std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i) {
            h = step(h, chunk[i]);
        }
        // With a count of 0 this wraps below zero, but then left is never looked at.
        left -= static_cast<unsigned long long>(got);
        if (got < want) {
            break;
        }
    }
    return h & 0x7FFFFFFFu;
}

}  // namespace vantor
