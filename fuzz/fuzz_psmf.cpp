// The movie decoder on any bytes: header, packet ring, program-stream
// packs, PES packets, pictures and sound units, for the first 16 of each
// (every picture costs a conversion of the whole frame). The frame is
// filled with a marker before each call, and each picture given out is
// checked against the input: the 32 columns beyond its 480 are opaque
// black, and its own 480 columns are every pixel of the picture FFmpeg's
// H.264 decoder makes of the input's video stream, read here from the
// packs when every pack is well formed (a pack header, then PES packets
// that end at the pack's end), else at least written (opaque). A sound
// unit of a stream of ATRAC3plus frames at 44100 Hz, back to back, holds
// the samples the frames decode to. The stamps handed out with the units
// are those of the input too (read from the PES headers, 33 bits cut to
// 32, none where a header has none): a picture's is the one FFmpeg's H.264
// parser gives its unit; a frame of ATRAC3plus takes the last stamp of the
// PES packets begun after the frame before it began and by its own start,
// and its unit holds it; a movie with no sound stream has silent units,
// unit k stamped k x 2048 x 90000 / 44100 (rounded) after the first
// picture (or 3003, a picture's time, when that picture has no stamp). An
// input reaches the ends of the reader when a picture (a sound unit) is
// given out as the input's stream gives it, and when a sound unit of any
// kind holds a sample other than silence. Far fewer inputs a second than 1,000 (about two thirds of the
// rate it had before it checked the pictures): each input opens FFmpeg's
// H.264 decoder twice, for the reader and here, and decodes and converts
// its pictures twice, which is what the reader does with them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_base.h"
#include "sce_mpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 272;
constexpr int kFrameWidth = 512;
constexpr size_t kPacket = SCE_MPEG_PACKET_SIZE;
constexpr size_t kUnitSamples = SCE_MPEG_AUDIO_SAMPLES * 2;  // 16-bit, stereo
// Without a sound unit within a ring's worth of packets (240) the reader
// plays silence: sound is known here only when its first unit comes well
// within that.
constexpr int kSoundWithin = 200;
constexpr int kRounds = 16;  // of taking a picture and a sound unit

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int readPackets(void* out, int packets, void* argument)
{
    Source* s = static_cast<Source*>(argument);
    size_t n = std::min(size_t(packets) * kPacket, s->size - s->pos);
    n -= n % kPacket;
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
    return int(n / kPacket);
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

using Picture = std::vector<uint8_t>;  // kFrameWidth x kHeight RGBA; the first kWidth columns count

// Pictures decoded here, in frames kept from input to input (new ones
// would be new pages to the sanitizers' allocator each time, which makes
// the target several times slower).
struct Pictures {
    std::vector<Picture> frames;
    size_t count = 0;

    uint8_t* next() {
        if (count == frames.size()) frames.emplace_back(size_t(kFrameWidth) * kHeight * 4);
        return frames[count++].data();
    }
};

// What the input's stream holds, decoded here from its packs without the
// reader: its pictures and their units' stamps, and the 16-bit stereo
// samples of its sound and its units' stamps.
struct Expected {
    bool pictures = false;  // every pack is well formed
    Pictures* picture = nullptr;
    std::vector<uint32_t> pictureStamps;  // of the units framed, in order
    bool sound = false;  // ATRAC3plus frames at 44100 Hz back to back, within kSoundWithin packs
    std::vector<int16_t> samples;
    std::vector<uint32_t> unitStamps;  // of the sound units
    bool silent = false;  // well formed, with no sound stream: silent units
};

// A PES packet's stamp: 33 bits in five bytes (3, 8, 7, 8 and 7 of them
// above marker bits), cut to 32.
uint32_t stampOf(const uint8_t* p)
{
    return uint32_t(uint64_t(p[0] >> 1 & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 |
                    uint64_t(p[3]) << 7 | uint64_t(p[4] >> 1));
}

struct Video {
    const uint8_t* payload;
    int size;
    int64_t stamp;  // AV_NOPTS_VALUE for none
};

// The payloads of the packs: video (stream 0xE0) and ATRAC3plus (private
// stream 1, substream 0x00, after its 4 header bytes), with the pack each
// ATRAC3plus payload starts in and the stamps of those that have one;
// false when a pack is not well formed.
struct Payloads {
    std::vector<Video> video;
    std::vector<uint8_t> atrac;
    std::vector<std::pair<size_t, int>> atracPacks;       // offset in `atrac`, pack
    std::vector<std::pair<size_t, uint32_t>> atracStamps;  // offset in `atrac`, stamp
    bool otherSound = false;
    bool anySound = false;  // a payload of any sound stream the reader plays
};

bool readPacks(const uint8_t* data, size_t from, size_t size, Payloads& out)
{
    for (size_t at = from; at + kPacket <= size; at += kPacket) {
        const uint8_t* p = data + at;
        if (be32(p) != 0x1BA || (p[4] & 0xC0) != 0x40) return false;
        size_t pos = 14 + (p[13] & 7);
        while (pos < kPacket) {
            if (pos + 6 > kPacket || p[pos] != 0 || p[pos + 1] != 0 || p[pos + 2] != 1 || p[pos + 3] == 0xB9)
                return false;
            const int id = p[pos + 3];
            const size_t end = pos + 6 + (size_t(p[pos + 4]) << 8 | p[pos + 5]);
            if (end > kPacket) return false;
            const size_t h = pos + 6;
            if ((id & 0xF0) == 0xE0 || (id & 0xE0) == 0xC0 || id == 0xBD) {
                if (h + 3 > end || (p[h] & 0xC0) != 0x80 || h + 3 + p[h + 2] > end) return false;
                const uint8_t* payload = p + h + 3 + p[h + 2];
                const int n = int(p + end - payload);
                const bool stamped = (p[h + 1] & 0x80) && p[h + 2] >= 5;
                if (id == 0xE0) {
                    out.video.push_back({payload, n, stamped ? int64_t(stampOf(p + h + 3)) : AV_NOPTS_VALUE});
                } else if (id == 0xBD && n > 4 && payload[0] == 0x00) {
                    out.atracPacks.emplace_back(out.atrac.size(), int((at - from) / kPacket));
                    if (stamped) out.atracStamps.emplace_back(out.atrac.size(), stampOf(p + h + 3));
                    out.atrac.insert(out.atrac.end(), payload + 4, payload + n);
                    out.anySound = true;
                } else if (id == 0xC0 || (id == 0xBD && n > 4 && payload[0] == 0x80)) {
                    out.otherSound = true;
                    out.anySound = true;
                }
            }
            pos = end;
        }
    }
    return true;
}

// The pictures the H.264 decoder makes of the video payloads, framed by
// its parser (each payload handed with its stamp) and decoded a unit at a
// time, one picture taken after each unit, then the rest once `most` units
// are decoded or the stream ends, converted as the console's frame holds
// them; and the stamp the parser gives each unit.
void decodePictures(const std::vector<Video>& video, int most, Pictures& pictures, std::vector<uint32_t>& stamps)
{
    int units = 0;
    pictures.count = 0;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context, codec, nullptr) < 0) fuzzenv::fail("the H.264 decoder does not open");
    auto take = [&] {
        if (avcodec_receive_frame(context, frame) < 0) return false;
        if (frame->width > 0 && frame->height > 0) {
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kWidth, kHeight,
                                       AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (sws) {
                uint8_t* planes[4] = {pictures.next(), nullptr, nullptr, nullptr};
                int strides[4] = {kFrameWidth * 4, 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
            }
        }
        av_frame_unref(frame);
        return true;
    };
    auto decode = [&](const uint8_t* unit, int size) {
        ++units;
        stamps.push_back(parser->pts == AV_NOPTS_VALUE ? SCE_MPEG_NO_PTS : uint32_t(parser->pts));
        if (av_new_packet(packet, size) < 0) fuzzenv::fail("no memory for a packet");
        std::memcpy(packet->data, unit, size_t(size));
        int r = avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        if (r >= 0 || r == AVERROR(EAGAIN)) take();
    };
    for (auto [payload, size, stamp] : video) {
        while (size > 0 && units < most) {
            uint8_t* unit = nullptr;
            int unitSize = 0;
            int used = av_parser_parse2(parser, context, &unit, &unitSize, payload, size, stamp, AV_NOPTS_VALUE, 0);
            stamp = AV_NOPTS_VALUE;  // the payload's first piece carries it
            if (used < 0) break;
            if (unitSize > 0) decode(unit, unitSize);
            payload += used;
            size -= used;
        }
    }
    while (units < most) {
        uint8_t* unit = nullptr;
        int unitSize = 0;
        av_parser_parse2(parser, context, &unit, &unitSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (unitSize <= 0) break;
        decode(unit, unitSize);
    }
    avcodec_send_packet(context, nullptr);
    while (take()) {
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_parser_close(parser);
    avcodec_free_context(&context);
}

// The samples of ATRAC3plus frames back to back (each behind its 8-byte
// header: 0x0F 0xD0, the codec word, four bytes) at 44100 Hz, as 16-bit
// stereo, `units` units of them at the most, and the stamps of the units:
// each frame's on the first unit of its samples; false when the sound is
// otherwise or comes too late.
bool decodeSound(const Payloads& in, size_t units, std::vector<int16_t>& out, std::vector<uint32_t>& stamps)
{
    const std::vector<uint8_t>& s = in.atrac;
    if (s.size() < 8 || s[0] != 0x0F || s[1] != 0xD0) return false;
    const int word = s[2] << 8 | s[3];
    static const int kChannels[8] = {0, 1, 2, 3, 4, 6, 7, 8};
    const int channels = kChannels[word >> 10 & 7];
    const size_t bytes = size_t((word & 0x3FF) + 1) * 8;
    if ((word >> 13) != 1 || channels == 0) return false;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC3P);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = 44100;
    av_channel_layout_default(&context->ch_layout, channels);
    context->block_align = int(bytes);
    if (avcodec_open2(context, codec, nullptr) < 0) fuzzenv::fail("the ATRAC3plus decoder does not open");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwrContext* swr = nullptr;
    bool known = true;
    int firstUnitPack = -1;
    auto stamp = in.atracStamps.begin();
    for (size_t at = 0; at + 8 + bytes <= s.size() && known && out.size() < units * kUnitSamples; at += 8 + bytes) {
        if (s[at] != 0x0F || s[at + 1] != 0xD0 || (s[at + 2] << 8 | s[at + 3]) != word) {
            known = false;
            break;
        }
        // The stamps of the packets begun since the frame before began: the last one.
        uint32_t frameStamp = SCE_MPEG_NO_PTS;
        for (; stamp != in.atracStamps.end() && stamp->first <= at; ++stamp) frameStamp = stamp->second;
        const size_t before = out.size();
        if (av_new_packet(packet, int(bytes)) < 0) fuzzenv::fail("no memory for a packet");
        std::memcpy(packet->data, s.data() + at + 8, bytes);
        int r = avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) continue;
        while (avcodec_receive_frame(context, frame) >= 0) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (!swr) {
                if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, 44100, &frame->ch_layout,
                                        AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                    swr_init(swr) < 0)
                    fuzzenv::fail("no resampler for the ATRAC3plus decoder's samples");
            }
            int room = swr_get_out_samples(swr, frame->nb_samples);
            size_t had = out.size();
            out.resize(had + size_t(std::max(room, 0)) * 2 + 2);
            uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + had);
            int got = swr_convert(swr, &dst, room, const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
            out.resize(had + size_t(std::max(got, 0)) * 2);
            av_frame_unref(frame);
        }
        for (size_t n = before; n < out.size(); n += kUnitSamples)
            stamps.push_back(n == before ? frameStamp : SCE_MPEG_NO_PTS);
        if (firstUnitPack < 0 && out.size() >= kUnitSamples) {
            // The pack the frame ends in.
            auto pack = std::upper_bound(in.atracPacks.begin(), in.atracPacks.end(),
                                         std::pair<size_t, int>(at + 8 + bytes - 1, INT32_MAX));
            firstUnitPack = std::prev(pack)->second;
        }
    }
    known = known && firstUnitPack >= 0 && firstUnitPack < kSoundWithin;
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return known;
}

// What the stream holds as far as `rounds` rounds of the target can take
// it: a unit of each kind a round.
Expected expect(const uint8_t* data, size_t size, size_t offset, size_t streamSize, int rounds)
{
    Expected e;
    Payloads payloads;
    // A stream shorter than the input is flushed where it ends, with the
    // packets beyond it still to come: not read here.
    if (streamSize < size - offset || !readPacks(data, offset, size, payloads)) return e;
    e.pictures = true;
    static Pictures* pictures = new Pictures;
    decodePictures(payloads.video, rounds, *pictures, e.pictureStamps);
    e.picture = pictures;
    e.sound = !payloads.otherSound && decodeSound(payloads, size_t(rounds), e.samples, e.unitStamps);
    e.silent = !payloads.anySound;
    if (e.silent && !e.pictureStamps.empty()) {
        const uint32_t first = e.pictureStamps[0] == SCE_MPEG_NO_PTS ? 3003 : e.pictureStamps[0];
        for (int k = 0; k < rounds; ++k)
            e.unitStamps.push_back(first + uint32_t(std::llround(double(k) * SCE_MPEG_AUDIO_SAMPLES * 90000 / 44100)));
    }
    return e;
}

// Checks the picture the frame holds, the `index`th given out.
void checkPicture(const std::vector<uint8_t>& frame, size_t index, const Expected& e)
{
    if (e.pictures && index >= e.picture->count)
        fuzzenv::fail("picture %zu given out: the input's video stream holds %zu", index, e.picture->count);
    static const std::vector<uint32_t> black(kFrameWidth - kWidth, 0xFF000000u);
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* row = frame.data() + size_t(y) * kFrameWidth * 4;
        for (int x = kWidth; std::memcmp(row + kWidth * 4, black.data(), black.size() * 4) != 0; ++x) {
            const uint8_t* p = row + x * 4;
            if (p[0] || p[1] || p[2] || p[3] != 255)
                fuzzenv::fail("picture %zu: pixel (%d, %d) beyond the picture is RGBA %02x%02x%02x%02x, not opaque black",
                              index, x, y, p[0], p[1], p[2], p[3]);
        }
        const uint8_t* want = e.pictures ? e.picture->frames[index].data() + size_t(y) * kFrameWidth * 4 : nullptr;
        if (want && std::memcmp(row, want, size_t(kWidth) * 4) == 0) continue;
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = row + x * 4;
            if (want ? std::memcmp(p, want + x * 4, 4) == 0 : p[3] == 255) continue;
            if (!want) fuzzenv::fail("picture %zu: pixel (%d, %d) was not written (alpha %d)", index, x, y, p[3]);
            const uint8_t* w = want + x * 4;
            fuzzenv::fail("picture %zu: pixel (%d, %d) is RGBA %02x%02x%02x%02x, the input's video stream gives "
                          "%02x%02x%02x%02x",
                          index, x, y, p[0], p[1], p[2], p[3], w[0], w[1], w[2], w[3]);
        }
    }
}

// Checks the stamps handed out with the `index`th unit of a kind against
// the input's.
void checkStamp(const char* kind, const SceMpegAu& au, size_t index, const std::vector<uint32_t>& stamps)
{
    if (index >= stamps.size())
        fuzzenv::fail("%s unit %zu given out: the input's stream holds %zu", kind, index, stamps.size());
    if (au.pts != stamps[index] || au.dts != stamps[index] || au.ptsHigh != 0 || au.dtsHigh != 0)
        fuzzenv::fail("%s unit %zu is stamped %08x (%08x, high words %x %x), the input's stream gives %08x", kind,
                      index, unsigned(au.pts), unsigned(au.dts), unsigned(au.ptsHigh), unsigned(au.dtsHigh),
                      unsigned(stamps[index]));
}

// Checks the `index`th sound unit against the input's samples.
void checkUnit(const std::vector<uint8_t>& unit, size_t index, const Expected& e)
{
    const size_t from = index * kUnitSamples;
    if (from >= e.samples.size())
        fuzzenv::fail("sound unit %zu given out: the input's sound stream holds %zu samples", index,
                      e.samples.size() / 2);
    const int16_t* got = reinterpret_cast<const int16_t*>(unit.data());
    for (size_t i = 0; i < kUnitSamples; ++i) {
        const int16_t want = from + i < e.samples.size() ? e.samples[from + i] : 0;
        if (got[i] != want)
            fuzzenv::fail("sound unit %zu: sample %zu (%s) is %d, the input's sound stream gives %d", index, i / 2,
                          i % 2 ? "right" : "left", got[i], want);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (av_log_set_level(AV_LOG_QUIET), true);  // FFmpeg's notes on damaged frames
    (void)quiet;
    if (size < SCE_MPEG_HEADER_SIZE) return 0;
    static std::vector<uint8_t> ringArea(240 * 2048), work(64 * 1024), frame(size_t(kFrameWidth) * kHeight * 4),
        unit(SCE_MPEG_AUDIO_UNIT_BYTES), es(2048);
    Source source{data, size, SCE_MPEG_HEADER_SIZE};
    SceMpegRingbuffer ring{};
    SceMpeg mpeg{};
    sceMpegInit();
    sceMpegRingbufferConstruct(&ring, 240, ringArea.data(), int(ringArea.size()), readPackets, &source);
    if (sceMpegCreate(&mpeg, work.data(), int(work.size()), &ring, kFrameWidth, 0, 0) == 0) {
        int offset = 0;
        if (sceMpegQueryStreamOffset(&mpeg, const_cast<uint8_t*>(data), &offset) == 0 && size_t(offset) <= size) {
            source.pos = size_t(offset);
            const Expected expected = expect(data, size, size_t(offset), be32(data + 12), kRounds);
            SceMpegStream* video = sceMpegRegistStream(&mpeg, SCE_MPEG_STREAM_AVC, 0);
            SceMpegStream* audio = sceMpegRegistStream(&mpeg, SCE_MPEG_STREAM_ATRAC, 0);
            SceMpegAu videoAu{}, audioAu{};
            sceMpegInitAu(&mpeg, es.data(), &videoAu);
            sceMpegInitAu(&mpeg, es.data(), &audioAu);
            void* target = frame.data();
            size_t pictures = 0, units = 0, videoUnits = 0;
            bool sound = false, matched = false, pictureStamped = false, soundStamped = false;
            // The frame filled with a marker (alpha 0x5A) before each call:
            // a picture given out was written by that call.
            auto mark = [&] { std::memset(frame.data(), 0x5A, frame.size()); };
            auto drawn = [&](int given) {
                if (given > 0) checkPicture(frame, pictures++, expected);
            };
            for (int round = 0; round < kRounds; ++round) {
                int put = sceMpegRingbufferPut(&ring, 32, sceMpegRingbufferAvailableSize(&ring));
                int given = 0;
                bool any = false;
                if (sceMpegGetAvcAu(&mpeg, video, &videoAu, nullptr) == 0) {
                    any = true;
                    // The model frames `kRounds` units at the most.
                    if (expected.pictures && (videoUnits < expected.pictureStamps.size() ||
                                              expected.pictureStamps.size() < size_t(kRounds))) {
                        checkStamp("picture", videoAu, videoUnits, expected.pictureStamps);
                        pictureStamped = true;
                    }
                    ++videoUnits;
                    mark();
                    if (sceMpegAvcDecode(&mpeg, &videoAu, kFrameWidth, &target, &given) == 0) drawn(given);
                }
                if (sceMpegGetAtracAu(&mpeg, audio, &audioAu, nullptr) == 0) {
                    any = true;
                    std::fill(unit.begin(), unit.end(), 0);
                    if (expected.sound || expected.silent) {
                        checkStamp("sound", audioAu, units, expected.unitStamps);
                        soundStamped = true;
                    }
                    if (sceMpegAtracDecode(&mpeg, &audioAu, unit.data(), 0) == 0) {
                        if (expected.sound) checkUnit(unit, units, expected);
                        if (expected.silent && std::any_of(unit.begin(), unit.end(), [](uint8_t b) { return b != 0; }))
                            fuzzenv::fail("sound unit %zu of a movie with no sound stream is not silence", units);
                        matched = matched || expected.sound;
                        sound = sound || std::any_of(unit.begin(), unit.end(), [](uint8_t b) { return b != 0; });
                        ++units;
                    }
                }
                if (!any && put <= 0) break;
            }
            int given = 0;
            for (mark(); sceMpegAvcDecodeStop(&mpeg, kFrameWidth, &target, &given) > 0; mark()) drawn(given);
            if (pictures > 0 && expected.pictures) fuzzenv::reached("a picture as the input's stream gives it");
            if (pictures > 0) fuzzenv::reached("a picture written");
            if (matched) fuzzenv::reached("a sound unit as the input's stream gives it");
            if (pictureStamped) fuzzenv::reached("a picture's unit stamped as the input's stream stamps it");
            if (soundStamped) fuzzenv::reached("a sound unit stamped as the input's stream stamps it");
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
