// Movie headers: the stream size sceMpegQueryStreamSize reads from the
// first 2048 bytes of a movie file. A header of "PSMF" whose stream offset
// (bytes 8-11, big-endian) is a whole number of packets from one on and
// whose stream size (bytes 12-15) is a whole number of packets, both below
// 2^31, is taken, its size as it stands; any other is refused.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_base.h"
#include "sce_mpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < SCE_MPEG_HEADER_SIZE) return 0;
    std::vector<uint8_t> header(data, data + SCE_MPEG_HEADER_SIZE);  // exactly the header: overreads are caught
    auto be32 = [&](size_t at) { return uint32_t(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3]; };
    const uint32_t offset = be32(8), streamSize = be32(12);
    const bool valid = std::memcmp(data, "PSMF", 4) == 0 && offset >= SCE_MPEG_PACKET_SIZE &&
                       offset % SCE_MPEG_PACKET_SIZE == 0 && offset < 0x80000000u &&
                       streamSize % SCE_MPEG_PACKET_SIZE == 0 && streamSize < 0x80000000u;
    int got = -1;
    const bool taken = sceMpegQueryStreamSize(header.data(), &got) == 0;
    if (taken != valid)
        fuzzenv::fail("a header of offset %u and stream size %u %s", offset, streamSize, taken ? "taken" : "refused");
    if (!taken) return 0;
    if (got != int(streamSize)) fuzzenv::fail("a stream size of %u read as %d", streamSize, got);
    fuzzenv::reached("a stream size read");
    return 0;
}
