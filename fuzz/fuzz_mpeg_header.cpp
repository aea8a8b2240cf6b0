// Movie headers: the stream size sceMpegQueryStreamSize reads from the
// first 2048 bytes of a movie file, a whole number of packets when taken.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_base.h"
#include "sce_mpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < SCE_MPEG_HEADER_SIZE) return 0;
    std::vector<uint8_t> header(data, data + SCE_MPEG_HEADER_SIZE);  // exactly the header: overreads are caught
    int streamSize = -1;
    if (sceMpegQueryStreamSize(header.data(), &streamSize) != 0) return 0;
    fuzzenv::reached("a stream size read");
    if (streamSize < 0 || streamSize % SCE_MPEG_PACKET_SIZE != 0) std::abort();
    return 0;
}
