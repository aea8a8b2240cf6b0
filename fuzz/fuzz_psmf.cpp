// The movie decoder on any bytes: header, packet ring, program-stream
// packs, PES packets, pictures and sound units, for the first 16 of each
// (every picture costs a conversion of the whole frame). An input reaches
// the ends of the reader when a picture is decoded into the frame (a pixel
// other than zero) and when a sound unit holds a sample other than
// silence. About 200 inputs a second, not 1,000: each input opens FFmpeg's
// H.264 decoder and decodes and converts its pictures, which is what the
// reader does with them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_base.h"
#include "sce_mpeg.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int readPackets(void* out, int packets, void* argument)
{
    Source* s = static_cast<Source*>(argument);
    size_t n = std::min(size_t(packets) * SCE_MPEG_PACKET_SIZE, s->size - s->pos);
    n -= n % SCE_MPEG_PACKET_SIZE;
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
    return int(n / SCE_MPEG_PACKET_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < SCE_MPEG_HEADER_SIZE) return 0;
    static std::vector<uint8_t> ringArea(240 * 2048), work(64 * 1024), frame(512 * 272 * 4), unit(8192), es(2048);
    Source source{data, size, SCE_MPEG_HEADER_SIZE};
    SceMpegRingbuffer ring{};
    SceMpeg mpeg{};
    sceMpegInit();
    sceMpegRingbufferConstruct(&ring, 240, ringArea.data(), int(ringArea.size()), readPackets, &source);
    if (sceMpegCreate(&mpeg, work.data(), int(work.size()), &ring, 512, 0, 0) == 0) {
        int offset = 0;
        if (sceMpegQueryStreamOffset(&mpeg, const_cast<uint8_t*>(data), &offset) == 0 && size_t(offset) <= size) {
            source.pos = size_t(offset);
            SceMpegStream* video = sceMpegRegistStream(&mpeg, SCE_MPEG_STREAM_AVC, 0);
            SceMpegStream* audio = sceMpegRegistStream(&mpeg, SCE_MPEG_STREAM_ATRAC, 0);
            SceMpegAu videoAu{}, audioAu{};
            sceMpegInitAu(&mpeg, es.data(), &videoAu);
            sceMpegInitAu(&mpeg, es.data(), &audioAu);
            void* target = frame.data();
            bool picture = false, sound = false;
            // A picture given out was written into the frame, zeroed before.
            std::fill(frame.begin(), frame.end(), 0);
            auto drawn = [&](int given) {
                if (!picture && given > 0)
                    picture = std::any_of(frame.begin(), frame.end(), [](uint8_t b) { return b != 0; });
            };
            for (int round = 0; round < 16; ++round) {
                int put = sceMpegRingbufferPut(&ring, 32, sceMpegRingbufferAvailableSize(&ring));
                int pictures = 0;
                bool any = false;
                if (sceMpegGetAvcAu(&mpeg, video, &videoAu, nullptr) == 0) {
                    any = true;
                    if (sceMpegAvcDecode(&mpeg, &videoAu, 512, &target, &pictures) == 0) drawn(pictures);
                }
                if (sceMpegGetAtracAu(&mpeg, audio, &audioAu, nullptr) == 0) {
                    any = true;
                    std::fill(unit.begin(), unit.end(), 0);
                    if (sceMpegAtracDecode(&mpeg, &audioAu, unit.data(), 0) == 0 &&
                        std::any_of(unit.begin(), unit.end(), [](uint8_t b) { return b != 0; }))
                        sound = true;
                }
                if (!any && put <= 0) break;
            }
            int pictures = 0;
            while (sceMpegAvcDecodeStop(&mpeg, 512, &target, &pictures) > 0) drawn(pictures);
            if (picture) fuzzenv::reached("a picture decoded");
            if (sound) fuzzenv::reached("a sound unit decoded");
            if (video) sceMpegUnRegistStream(&mpeg, video);
            if (audio) sceMpegUnRegistStream(&mpeg, audio);
        }
        sceMpegDelete(&mpeg);
    }
    sceMpegRingbufferDestruct(&ring);
    sceMpegFinish();
    return 0;
}
