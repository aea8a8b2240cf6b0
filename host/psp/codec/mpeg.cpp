// Movie decoder over FFmpeg's libraries. The caller's ring holds 2048-byte
// packets of an MPEG program stream; they stay there until a request for a
// unit needs them (so a ring being filled looks full), and are then split
// into packs and PES packets by the code below: video 0xE0, MPEG sound
// 0xC0, private stream 1 with its substream byte (ATRAC3plus 0x00, AC-3
// 0x80) and three more header bytes. Pictures and MPEG or AC-3 sound are
// framed by FFmpeg's parsers; ATRAC3plus frames are found by their 8-byte
// headers (0x0F 0xD0, the codec word: sample-rate index << 13 | channel
// configuration << 10 | frame size / 8 - 1, four more bytes), and each
// takes the stamp of the PES packet it begins in. Pictures come out as
// RGBA; the sound is resampled to 44100 Hz stereo and cut into units of
// 2048 samples: one ATRAC3plus frame each at 44100 Hz, with the frame's own
// stamp (or none), other sound stamped from its first stamp. A movie whose
// sound is missing or yields no unit (ATRAC3plus at another rate than
// 44100 or 48000 Hz, frames no decoder takes) gets silent units stamped
// from the first picture.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "pspcontrol/control_mpeg.h"
#include "psp/codec/codec_internal.h"
#include "psp/codec/mpeg_internal.h"
#include "psp/psp_internal.h"
#include "sce_mpeg.h"

#ifdef VANTOR_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#endif

namespace {

// Decodes a movie on demand: the caller fills the ring through its callback, and a request for a
// picture or sound unit takes packets out of it one by one until the unit exists or the ring is
// empty. A packet may feed either stream, so what the other one gains waits in its queue or fifo.
// The order is init, create, register the streams, then get a unit and decode it. The unit passes
// from the get call to the decode call inside the decoder, so a second get replaces one not yet
// decoded.
constexpr int kPacket = SCE_MPEG_PACKET_SIZE;
// Reported by sceMpegQueryMemSize and demanded by sceMpegCreate, though the decoder's state is
// allocated apart from the caller's block.
constexpr int kWorkSize = 64 * 1024;
// Pictures are scaled to 480 x 272 whatever the movie's own size; a caller's rows may be wider,
// not narrower.
constexpr int kWidth = 480;
constexpr int kHeight = 272;
constexpr int kOutRate = 44100;
// The length of one picture in 90 kHz ticks at 30000/1001 pictures a second: 90000 * 1001 / 30000
// = 3003.
constexpr uint32_t kFrameTicks = 3003;
// Without a sound packet within a full ring's worth of packets, the movie
// has no sound; nor when its sound yields no unit within as many packets
// from its first one.
constexpr int kSilenceAfterPackets = 240;

std::atomic<int> g_instances{0};
// Inits nest: each needs its own finish, and a decoder can be created only while the count is
// above 0. Finishing leaves existing decoders alone.
std::atomic<int> g_initCount{0};

// The first byte is made unsigned before the shift, since as an int a value from 0x80 up would be
// shifted into the sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// 0 or an error; the header's offset and size.
int readHeader(const void* header, int* offset, int* size)
{
    if (header == nullptr) return SCE_MPEG_ERROR_INVALID_VALUE;
    const uint8_t* h = static_cast<const uint8_t*>(header);
    if (std::memcmp(h, "PSMF", 4) != 0) return SCE_MPEG_ERROR_BAD_HEADER;
    // The caller's header has to be at least 16 bytes long: offset and size lie in bytes 8 to 15.
    uint32_t o = be32(h + 8);
    uint32_t s = be32(h + 12);
    // Both values have to be whole packets, and the offset at least one: 2048 and 4096 pass, 0 and
    // 3000 do not. A size of 0 is accepted. The upper limit keeps the casts to int from turning
    // negative.
    if (o < uint32_t(kPacket) || o % kPacket != 0 || s % kPacket != 0 || o > 0x7FFFFFFFu || s > 0x7FFFFFFFu) {
        return SCE_MPEG_ERROR_BAD_HEADER;
    }
    if (offset) *offset = int(o);
    if (size) *size = int(s);
    return 0;
}

}  // namespace

namespace {

#ifdef VANTOR_HAVE_FFMPEG

// One framed video unit. Its stamp stays SCE_MPEG_NO_PTS when the stream gave none; the estimated
// time goes to lastVideoPts alone.
struct Unit {
    std::vector<uint8_t> data;
    uint32_t pts = SCE_MPEG_NO_PTS;
};

// From here on stamps are 32 bits wide and wrap round, which is why takeUnit compares them by the
// sign of their difference.
uint32_t toStamp(int64_t pts) { return pts == AV_NOPTS_VALUE ? SCE_MPEG_NO_PTS : uint32_t(pts); }

// The state behind one SceMpeg handle. step feeds parsePacket, which sorts payloads into addVideo,
// addAudio and addAtrac; these leave framed pictures in videoUnits and resampled sound in fifo,
// where the get calls pick them up. The ring is borrowed from the caller. There is no lock here,
// so calls on one handle must not overlap.
struct Mpeg {
    SceMpegRingbuffer* ring = nullptr;
    // Stays -1 until sceMpegQueryStreamOffset has read a header; until then the end of the movie
    // is not recognised and nothing is flushed.
    int64_t streamSize = -1;
    // Counts each packet taken from the ring in full, even one that held nothing usable.
    int64_t parsed = 0;
    bool flushed = false;
    bool videoRegistered = false;
    bool audioRegistered = false;
    // Their addresses serve as the stream handles, so comparing a pointer checks both the kind and
    // the decoder it belongs to.
    SceMpegStream streams[2] = {{SCE_MPEG_STREAM_AVC, 0}, {SCE_MPEG_STREAM_ATRAC, 0}};
    std::vector<uint8_t> avcEsBuffer;

    // Video.
    AVCodecContext* video = nullptr;
    AVCodecParserContext* videoParser = nullptr;
    std::deque<Unit> videoUnits;
    Unit currentVideo;
    bool haveVideoPts = false;
    uint32_t firstVideoPts = 0;
    uint32_t lastVideoPts = 0;  // of the last unit framed (missing ones step on)
    SwsContext* sws = nullptr;
    // This frame and the packet below serve both the picture and the sound decoder, so each user
    // has to unreference them before it returns.
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Set by sceMpegAvcDecodeStop and cleared by sceMpegAvcDecodeFlush: in between, the FFmpeg
    // decoder is at its end of stream and takes no more units.
    bool draining = false;

    // Sound.
    enum class Sound { Unknown, Mpeg, Ac3, Atrac, Silent } sound = Sound::Unknown;
    AVCodecContext* audio = nullptr;
    AVCodecParserContext* audioParser = nullptr;
    // MPEG or AC-3 sound: the parser also hands out what lies between two
    // frames. A frame is decoded once the piece after it begins with a
    // frame header too (or the stream ends), so a frame whose header
    // names another size than its own is skipped as damaged.
    std::vector<uint8_t> heldFrame;
    int64_t heldPts = AV_NOPTS_VALUE;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    int64_t soundFrom = 0;  // bytes parsed when the sound stream was chosen
    bool haveAudioPts = false;
    uint32_t firstAudioPts = 0;
    // Silent units count too. Stamps are worked out from this total instead of being added up, so
    // rounding errors do not gather.
    int64_t unitsOut = 0;
    // Filled by takeUnit and copied out by sceMpegAtracDecode; its size never changes.
    std::vector<uint8_t> currentUnit = std::vector<uint8_t>(SCE_MPEG_AUDIO_UNIT_BYTES);

    // ATRAC3plus: its frames, and the stamp of each frame decoded, one a
    // unit; resampled (at 48000 Hz), units are stamped from the first
    // stamp, as other sound, and atracSamples counts what came out.
    psp::host::AtracFrames atrac;
    std::deque<uint32_t> atracStamps;
    bool atracResampled = false;
    int64_t atracSamples = 0;

    Mpeg()
    {
        ++g_instances;
        frame = av_frame_alloc();
        packet = av_packet_alloc();
    }
    ~Mpeg()
    {
        closeVideo();
        closeAudio();
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        --g_instances;
    }

    void closeVideo()
    {
        if (videoParser) av_parser_close(videoParser);
        // av_parser_close leaves the pointer as it was, unlike avcodec_free_context. Cleared, it
        // lets this run again from the destructor after a stream was unregistered, and makes
        // addVideo drop its data.
        videoParser = nullptr;
        avcodec_free_context(&video);
    }
    void closeAudio()
    {
        if (audioParser) av_parser_close(audioParser);
        audioParser = nullptr;
        avcodec_free_context(&audio);
        heldFrame.clear();
        swr_free(&swr);
        if (fifo) av_audio_fifo_free(fifo);
        fifo = nullptr;
    }

    bool openVideo()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (codec == nullptr) return false;
        video = avcodec_alloc_context3(codec);
        videoParser = av_parser_init(AV_CODEC_ID_H264);
        if (video == nullptr || videoParser == nullptr) return false;
        // One thread and low delay: a picture comes out of the unit that
        // made it, so stamps pair up in decoding order.
        video->thread_count = 1;
        video->flags |= AV_CODEC_FLAG_LOW_DELAY;
        return avcodec_open2(video, codec, nullptr) >= 0;
    }

    // ---- demultiplexing ----

    void addVideo(const uint8_t* data, int size, int64_t pts)
    {
        if (!videoRegistered || videoParser == nullptr) return;
        // Null data stands for the end of the stream: the loop then goes on without input until
        // the parser has no unit left.
        while (size > 0 || data == nullptr) {
            uint8_t* out = nullptr;
            int outSize = 0;
            int used = av_parser_parse2(videoParser, video, &out, &outSize, data, size, pts, AV_NOPTS_VALUE, 0);
            // The stamp goes to the parser once, which reports it with the unit it belongs to;
            // given again, it could mark a later unit of the same payload.
            pts = AV_NOPTS_VALUE;
            if (used < 0) return;
            if (outSize > 0) {
                Unit u;
                u.data.assign(out, out + outSize);
                u.pts = toStamp(videoParser->pts);
                // A unit without a stamp is taken to come one picture after the last: after 9009
                // the estimate is 12012.
                if (u.pts == SCE_MPEG_NO_PTS) {
                    lastVideoPts += kFrameTicks;
                } else {
                    lastVideoPts = u.pts;
                }
                // The first unit sets the start even when it has no stamp, in which case the start
                // is 0 + 3003.
                if (!haveVideoPts) {
                    haveVideoPts = true;
                    firstVideoPts = lastVideoPts;
                }
                videoUnits.push_back(std::move(u));
            }
            if (data == nullptr) {
                if (outSize == 0) return;
                continue;
            }
            data += used;
            size -= used;
        }
    }

    bool openAudio(Sound kind)
    {
        AVCodecID id = kind == Sound::Ac3 ? AV_CODEC_ID_AC3 : AV_CODEC_ID_MP2;
        const AVCodec* codec = avcodec_find_decoder(id);
        if (codec == nullptr) return false;
        audio = avcodec_alloc_context3(codec);
        audioParser = av_parser_init(id);
        // Only the starting room: FFmpeg's fifo grows when more is written.
        fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 2, SCE_MPEG_AUDIO_SAMPLES * 2);
        return audio != nullptr && audioParser != nullptr && fifo != nullptr &&
               avcodec_open2(audio, codec, nullptr) >= 0;
    }

    // The ATRAC3plus decoder for frames of this codec word, at a rate the
    // format plays.
    bool openAtrac(int word)
    {
        using psp::host::AtracFrames;
        int rate = AtracFrames::sampleRate(word);
        if (!psp::host::playableRate(AV_CODEC_ID_ATRAC3P, rate)) return false;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC3P);
        if (codec == nullptr) return false;
        audio = avcodec_alloc_context3(codec);
        fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 2, SCE_MPEG_AUDIO_SAMPLES * 2);
        if (audio == nullptr || fifo == nullptr) return false;
        // playableRate let only 44100 and 48000 Hz through, so this is true just for 48000.
        atracResampled = rate != kOutRate;
        // The frames reach the decoder without their headers, so rate, channels and frame size
        // have to be set from the codec word before it is opened.
        audio->sample_rate = rate;
        av_channel_layout_default(&audio->ch_layout, AtracFrames::channels(word));
        audio->block_align = AtracFrames::frameBytes(word);
        return avcodec_open2(audio, codec, nullptr) >= 0;
    }

    // The first sound stream to bring a payload is the one that plays. soundFrom starts the count
    // by which soundless gives up on it.
    void choose(Sound kind)
    {
        sound = kind;
        soundFrom = parsed;
    }

    // There is no way back from silence. This frees the decoder, parser and fifo, possibly from
    // deep inside their own loops, so callers have to look at sound again before they use any of
    // them.
    void goSilent()
    {
        closeAudio();
        atracStamps.clear();
        sound = Sound::Silent;
    }

    // The samples the sound decoder gave for the packet (or for its flush).
    int decodeAudio(const uint8_t* data, int size, int64_t pts)
    {
        // The result is the growth of the fifo, since a packet may give no frame or several, and
        // the resampler may hold some samples back.
        int before = av_audio_fifo_size(fifo);
        int r = data ? av_new_packet(packet, size) : 0;
        if (r < 0) return 0;
        // The copy is needed for the padding av_new_packet puts behind the data, which FFmpeg's
        // decoders require of their input.
        if (data) std::memcpy(packet->data, data, size_t(size));
        packet->pts = pts;
        r = avcodec_send_packet(audio, data ? packet : nullptr);
        av_packet_unref(packet);
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) return 0;  // a damaged frame is skipped
        while (avcodec_receive_frame(audio, frame) >= 0) {
            if (!psp::host::resampleInto(swr, frame, fifo, audio->codec_id, kOutRate)) {
                // The fifo and the decoder are gone after this, so neither the loop nor the size
                // below may be reached.
                goSilent();
                return 0;
            }
        }
        return av_audio_fifo_size(fifo) - before;
    }

    // Private stream 1, substream 0x00: the payload after its 4 header
    // bytes. A damaged frame is skipped.
    void addAtrac(const uint8_t* data, int size, int64_t pts)
    {
        // Sound that comes before the stream is registered is dropped, not kept for later.
        if (!audioRegistered || sound == Sound::Silent) return;
        if (sound == Sound::Unknown) choose(Sound::Atrac);
        if (sound != Sound::Atrac) return;  // another sound stream came first
        atrac.add(data, size_t(size), pts == AV_NOPTS_VALUE ? -1 : pts, [&](const psp::host::AtracFrames::Frame& f) {
            // The decoder is opened at the first whole frame, because only its codec word tells
            // the rate and the channels.
            if (audio == nullptr && !openAtrac(f.word)) {
                goSilent();
                // False makes the cutter drop its pending bytes and stamps and stop calling.
                return false;
            }
            int samples = decodeAudio(f.data, f.size, AV_NOPTS_VALUE);
            if (sound == Sound::Silent) return false;
            if (atracResampled) {
                if (!haveAudioPts && f.stamp != SCE_MPEG_NO_PTS) {
                    haveAudioPts = true;
                    // Works back to the time of the first sample, as atracSamples does not include
                    // this frame yet: with 4096 samples already out, 4096 * 90000 / 44100 = 8359
                    // ticks come off the stamp.
                    firstAudioPts = f.stamp - uint32_t(std::llround(double(atracSamples) * 90000 / kOutRate));
                }
                atracSamples += samples;
                return true;
            }
            // A frame of 2048 samples adds one stamp and a damaged one, giving 0 samples, adds
            // none, so stamps and units stay in step. Should a frame fill several units, only the
            // first gets its stamp.
            for (int n = 0; n < samples; n += SCE_MPEG_AUDIO_SAMPLES) {
                atracStamps.push_back(n == 0 ? f.stamp : SCE_MPEG_NO_PTS);
            }
            return true;
        });
    }

    // Frames MPEG or AC-3 sound and decodes it one piece late; null data ends the stream. With the
    // pieces A, B, junk, C, frame A is decoded when B arrives, B is dropped at the junk, and C is
    // decoded at the end.
    void addAudio(Sound kind, const uint8_t* data, int size, int64_t pts)
    {
        if (!audioRegistered || sound == Sound::Silent) return;
        if (sound == Sound::Unknown) {
            if (!openAudio(kind)) {
                goSilent();
                return;
            }
            choose(kind);
        }
        if (kind != sound) return;  // another sound stream on channel 0: the first one plays
        while (size > 0 || data == nullptr) {
            uint8_t* out = nullptr;
            int outSize = 0;
            int used = av_parser_parse2(audioParser, audio, &out, &outSize, data, size, pts, AV_NOPTS_VALUE, 0);
            pts = AV_NOPTS_VALUE;
            if (used < 0) return;
            if (outSize > 0) {
                bool header = beginsFrame(out, outSize);
                if (header && !heldFrame.empty()) decodeHeld();
                heldFrame.clear();
                if (header) {
                    heldFrame.assign(out, out + outSize);
                    // Kept beside the bytes, because the parser's own stamp moves on with the next
                    // piece.
                    heldPts = audioParser->pts;
                }
                // decodeHeld may have gone silent, which closes the parser this loop would use
                // next.
                if (sound == Sound::Silent) return;
            }
            if (data == nullptr) {
                if (outSize == 0) break;
                continue;
            }
            data += used;
            size -= used;
        }
        if (data == nullptr) {
            if (!heldFrame.empty()) decodeHeld();  // the last frame: nothing follows it
            heldFrame.clear();
            // The null packet makes the decoder give out the frames it still holds.
            if (sound != Sound::Silent) decodeAudio(nullptr, 0, AV_NOPTS_VALUE);
        }
    }

    // Whether the parser's piece begins with a frame header of the sound's
    // kind: MPEG sound (sync, no reserved version, layer, bit rate or
    // sampling rate) or AC-3 (its sync word).
    bool beginsFrame(const uint8_t* p, int size) const
    {
        if (sound == Sound::Ac3) return size >= 2 && p[0] == 0x0B && p[1] == 0x77;
        // The reserved values are version 1, layer 0, bit rate 15 and sampling rate 3. With 0xFF
        // 0xFD the second byte gives version 3 and layer 2, MPEG-1 Layer II, and passes.
        return size >= 4 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && (p[1] >> 3 & 3) != 1 && (p[1] >> 1 & 3) != 0 &&
               (p[2] >> 4) != 15 && (p[2] >> 2 & 3) != 3;
    }

    // Only the first stamp is taken; later units are timed by counting samples from it. Clearing
    // heldFrame is left to the caller.
    void decodeHeld()
    {
        if (!haveAudioPts && heldPts != AV_NOPTS_VALUE) {
            haveAudioPts = true;
            firstAudioPts = uint32_t(heldPts);
        }
        decodeAudio(heldFrame.data(), int(heldFrame.size()), heldPts);
    }

    // Joins the 33 bits of a PES stamp from five bytes, leaving out the marker bits. 0x21 0x00
    // 0x05 0xBF 0x21 gives 65536 + 24448 + 16 = 90000, one second.
    static int64_t readPts(const uint8_t* p)
    {
        return int64_t(p[0] & 0x0E) << 29 | int64_t(p[1]) << 22 | int64_t(p[2] & 0xFE) << 14 | int64_t(p[3]) << 7 |
               int64_t(p[4]) >> 1;
    }

    // One pack of the program stream.
    void parsePacket(const uint8_t* p)
    {
        size_t pos;
        // A packet that does not begin with a pack header is passed over whole, but step still
        // counts it as parsed.
        if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA) return;
        // An MPEG-2 pack header has 14 bytes and up to 7 bytes of stuffing, counted in its last
        // byte; the MPEG-1 form below has 12.
        if ((p[4] & 0xC0) == 0x40) {
            pos = 14 + (p[13] & 7);
        } else if ((p[4] & 0xF0) == 0x20) {
            pos = 12;
        } else {
            return;
        }
        while (pos + 6 <= size_t(kPacket) && p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 1) {
            int id = p[pos + 3];
            if (id == 0xB9) break;
            // The length field counts from behind its own two bytes. The end is cut at the pack's,
            // so nothing beyond it is read: at position 14 a length of 5000 ends at 2048, not at
            // 5020.
            size_t end = std::min(pos + 6 + (size_t(p[pos + 4]) << 8 | p[pos + 5]), size_t(kPacket));
            size_t h = pos + 6;
            bool media = (id & 0xF0) == 0xE0 || (id & 0xE0) == 0xC0 || id == 0xBD;
            // Only PES headers of the MPEG-2 form (top bits 10) are used. The last test keeps the
            // optional header fields within the packet, so the payload size below can't be
            // negative.
            if (media && h + 3 <= end && (p[h] & 0xC0) == 0x80 && h + 3 + p[h + 2] <= end) {
                int64_t pts = AV_NOPTS_VALUE;
                // The flag alone is not enough: the header must also have room for the five bytes
                // of the stamp.
                if ((p[h + 1] & 0x80) && p[h + 2] >= 5) pts = readPts(p + h + 3);
                size_t payload = h + 3 + p[h + 2];
                const uint8_t* d = p + payload;
                int n = int(end - payload);
                if (id == 0xE0) {
                    addVideo(d, n, pts);
                } else if (id == 0xC0) {
                    addAudio(Sound::Mpeg, d, n, pts);
                } else if (id == 0xBD && n > 4) {
                    if (d[0] == 0x80) {
                        addAudio(Sound::Ac3, d + 4, n - 4, pts);
                    } else if (d[0] == 0x00) {
                        addAtrac(d + 4, n - 4, pts);
                    }
                }
            }
            // Always at least 6 bytes further on, so a length of 0 can't hold the loop.
            pos = end;
        }
    }

    // Every packet from the ring counts, so the ring has to be filled from the stream's offset on:
    // with the file header in it, the end would seem to come early.
    bool allParsed() const { return streamSize >= 0 && parsed >= streamSize; }

    // Units taken from the ring but not yet handed out: the ring counts as
    // holding a packet for them, as it would if they were still in it.
    bool holding() const
    {
        bool sounding = sound == Sound::Mpeg || sound == Sound::Ac3 || sound == Sound::Atrac;
        int samples = sounding && fifo != nullptr ? av_audio_fifo_size(fifo) : 0;
        // The last case covers the time between the final packet and the flush, which may still
        // bring out units.
        return !videoUnits.empty() || samples >= SCE_MPEG_AUDIO_SAMPLES || (flushed && samples > 0) ||
               (!flushed && allParsed());
    }

    // Demultiplexes the oldest packet of the ring, or flushes the parsers
    // once every byte of the stream went through; false when neither.
    bool step()
    {
        if (ring != nullptr && ring->filled > 0) {
            // The payload is read in place, so the slot is given back to the ring only after
            // parsing.
            parsePacket(ring->data + size_t(ring->readIndex) * kPacket);
            ring->readIndex = (ring->readIndex + 1) % ring->packets;
            --ring->filled;
            parsed += kPacket;
            return true;
        }
        if (!flushed && allParsed()) {
            // Set first, so the flush happens once; it also lets takeUnit give out a last unit of
            // fewer samples.
            flushed = true;
            addVideo(nullptr, 0, AV_NOPTS_VALUE);
            // ATRAC3plus frames need no flush here: they are cut without a parser and decoded as
            // soon as they are whole.
            if (sound == Sound::Mpeg || sound == Sound::Ac3) addAudio(sound, nullptr, 0, AV_NOPTS_VALUE);
            return true;
        }
        return false;
    }

    uint32_t unitStamp(uint32_t first) const
    {
        // A unit lasts 2048 * 90000 / 44100 = 4179.59 ticks, so the offsets run 0, 4180, 8359,
        // 12539; each is rounded by itself.
        return first + uint32_t(std::llround(double(unitsOut) * SCE_MPEG_AUDIO_SAMPLES * 90000 / kOutRate));
    }

    // Whether the sound chose no stream, or its stream yields no unit, by
    // the end or within a full ring's worth of packets.
    bool soundless() const
    {
        // 240 packets of 2048 bytes make 491520 bytes, counted from the movie's start while no
        // sound was found and from soundFrom afterwards.
        constexpr int64_t kRing = int64_t(kSilenceAfterPackets) * kPacket;
        if (sound == Sound::Unknown) return flushed || parsed >= kRing;
        if (sound == Sound::Silent || unitsOut > 0) return false;
        // Sound that is ready but not fetched yet still counts as sound; after the flush a single
        // sample is enough.
        if (fifo != nullptr && av_audio_fifo_size(fifo) >= (flushed ? 1 : SCE_MPEG_AUDIO_SAMPLES)) return false;
        return flushed || parsed - soundFrom >= kRing;
    }

    // A sound unit into currentUnit, if one can be had now.
    bool takeUnit(uint32_t* pts)
    {
        if (soundless()) goSilent();
        if (sound == Sound::Silent) {
            // Silence takes its times from the pictures, so it has to wait for the first one.
            if (!haveVideoPts) return false;
            uint32_t stamp = unitStamp(firstVideoPts);
            uint32_t limit = lastVideoPts + (flushed ? kFrameTicks : 0);
            // Silence must not run ahead of the pictures. With the first at 0 and the last at
            // 6006, the units at 0 and 4180 come out and 8359 waits; the flush moves the limit to
            // 9009 and lets it out. The signed difference holds across a wrap of the stamps.
            if (int32_t(stamp - limit) > 0) return false;
            std::fill(currentUnit.begin(), currentUnit.end(), 0);
            *pts = stamp;
            ++unitsOut;
            return true;
        }
        if (fifo == nullptr) return false;
        int have = av_audio_fifo_size(fifo);
        if (have < SCE_MPEG_AUDIO_SAMPLES && !(flushed && have > 0)) return false;
        // After the flush fewer samples than a unit may be left; the zeros make silence of the
        // rest.
        std::fill(currentUnit.begin(), currentUnit.end(), 0);
        void* planes[1] = {currentUnit.data()};
        av_audio_fifo_read(fifo, planes, std::min(have, SCE_MPEG_AUDIO_SAMPLES));
        // Without resampling each unit takes the stamp queued for its frame, which keeps gaps in
        // the stream visible; the other kinds count on from their first stamp.
        if (sound == Sound::Atrac && !atracResampled) {
            *pts = atracStamps.empty() ? SCE_MPEG_NO_PTS : atracStamps.front();
            if (!atracStamps.empty()) atracStamps.pop_front();
        } else if (sound == Sound::Atrac && !haveAudioPts) {
            *pts = SCE_MPEG_NO_PTS;
        } else {
            *pts = unitStamp(firstAudioPts);
        }
        ++unitsOut;
        return true;
    }

    // ---- pictures ----

    int toRgba(int frameWidth, void* buffer)
    {
        // The caller passes the address of its pixel pointer, not the pixels. Each way out of here
        // has to release the frame, since sound decoding uses it too.
        uint8_t* dst = buffer ? *static_cast<uint8_t**>(buffer) : nullptr;
        if (dst == nullptr) {
            av_frame_unref(frame);
            return SCE_MPEG_ERROR_INVALID_VALUE;
        }
        // The scaler is kept while size and format stay the same and replaced when the movie
        // changes them.
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kWidth, kHeight,
                                   AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (sws == nullptr) {
            av_frame_unref(frame);
            return SCE_MPEG_ERROR_DECODE;
        }
        uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
        // frameWidth is in pixels of 4 bytes: 512 makes rows of 2048 bytes.
        int strides[4] = {frameWidth * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        av_frame_unref(frame);
        for (int y = 0; y < kHeight; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(dst + size_t(y) * frameWidth * 4);
            // Columns right of the picture become opaque black, 32 of them at a width of 512. The
            // alpha is the fourth byte in memory, so the top one of a little-endian word.
            std::fill(row + kWidth, row + frameWidth, 0xFF000000u);
        }
        return 0;
    }

    // 1 with a picture out, 0 without, or an error.
    int receivePicture(int frameWidth, void* buffer)
    {
        int r = avcodec_receive_frame(video, frame);
        // Needing more input and being fully drained both mean "no picture", not a failure.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
        if (r < 0) return SCE_MPEG_ERROR_DECODE;
        if (frame->width <= 0 || frame->height <= 0) {
            av_frame_unref(frame);
            return 0;
        }
        r = toRgba(frameWidth, buffer);
        return r < 0 ? r : 1;
    }
};

// Also null after sceMpegDelete, which clears the handle's pointer, so later calls on it report
// SCE_MPEG_ERROR_NOT_INIT.
Mpeg* impl(SceMpeg* mpeg) { return mpeg ? static_cast<Mpeg*>(mpeg->impl) : nullptr; }

#endif

}  // namespace

using psp::host::enter;

// Asks the entry hook before it checks the handle, and declares m for the rest of the function. It
// needs a parameter named mpeg and returns error codes, so the calls that return a pointer write
// these steps out.
#define MPEG_CALL(name)                                  \
    if (int c = enter(name)) return c;                   \
    Mpeg* m = impl(mpeg);                                \
    if (m == nullptr) return SCE_MPEG_ERROR_NOT_INIT

extern "C" {

int sceMpegInit(void)
{
    if (int c = enter("sceMpegInit")) return c;
    ++g_initCount;
    return 0;
}

int sceMpegFinish(void)
{
    if (int c = enter("sceMpegFinish")) return c;
    if (g_initCount <= 0) return SCE_MPEG_ERROR_NOT_INIT;
    --g_initCount;
    return 0;
}

int sceMpegRingbufferQueryMemSize(int packets)
{
    if (int c = enter("sceMpegRingbufferQueryMemSize")) return c;
    // The limit keeps the product within an int: 0x10000 packets are 134217728 bytes.
    if (packets <= 0 || packets > 0x10000) return SCE_MPEG_ERROR_INVALID_VALUE;
    return packets * kPacket;
}

int sceMpegRingbufferConstruct(SceMpegRingbuffer* ring, int packets, void* data, int size,
                               sceMpegRingbufferCB callback, void* argument)
{
    if (int c = enter("sceMpegRingbufferConstruct")) return c;
    if (ring == nullptr || data == nullptr || packets <= 0 || packets > 0x10000 || size < packets * kPacket) {
        return SCE_MPEG_ERROR_INVALID_VALUE;
    }
    *ring = SceMpegRingbuffer{packets, 0, 0, 0, callback, argument, static_cast<unsigned char*>(data), nullptr};
    return 0;
}

// Only empties the ring: the memory stays the caller's, and the callback and the packet count
// remain set.
int sceMpegRingbufferDestruct(SceMpegRingbuffer* ring)
{
    if (int c = enter("sceMpegRingbufferDestruct")) return c;
    if (ring == nullptr) return SCE_MPEG_ERROR_INVALID_VALUE;
    ring->filled = 0;
    ring->readIndex = ring->writeIndex = 0;
    return 0;
}

int sceMpegRingbufferAvailableSize(SceMpegRingbuffer* ring)
{
    if (int c = enter("sceMpegRingbufferAvailableSize")) return c;
    if (ring == nullptr) return SCE_MPEG_ERROR_INVALID_VALUE;
    int available = ring->packets - ring->filled;
#ifdef VANTOR_HAVE_FFMPEG
    // With units still inside the decoder an empty ring reports one packet less, 239 of 240 for
    // instance, so a caller that waits for an empty ring goes on fetching them.
    if (available == ring->packets && ring->mpeg != nullptr && static_cast<Mpeg*>(ring->mpeg)->holding()) {
        --available;
    }
#endif
    return available;
}

int sceMpegRingbufferPut(SceMpegRingbuffer* ring, int packets, int available)
{
    if (int c = enter("sceMpegRingbufferPut")) return c;
    if (ring == nullptr || ring->callback == nullptr) return SCE_MPEG_ERROR_INVALID_VALUE;
    // The ring's real free space overrides the caller's figure, so packets not yet read are never
    // overwritten.
    int want = std::min({packets, available, ring->packets - ring->filled});
    int put = 0;
    while (want > 0) {
        // The callback gets one unbroken stretch at a time: with 10 packets, the write index at 8
        // and 5 wanted, it is asked for 2 and then for 3.
        int run = std::min(want, ring->packets - ring->writeIndex);
        int got = ring->callback(ring->data + size_t(ring->writeIndex) * kPacket, run, ring->argument);
        // Packets already stored count for more than the error, which is reported only when
        // nothing came in before it.
        if (got < 0) return put > 0 ? put : got;
        // A callback that claims more than it was asked for can't push the index or the fill count
        // too far.
        got = std::min(got, run);
        ring->writeIndex = (ring->writeIndex + got) % ring->packets;
        ring->filled += got;
        put += got;
        want -= got;
        // A short delivery means the source has no more for now, so it is not asked again.
        if (got < run) break;
    }
    return put;
}

int sceMpegQueryMemSize(int)
{
    if (int c = enter("sceMpegQueryMemSize")) return c;
    return kWorkSize;
}

int sceMpegQueryStreamSize(void* header, int* size)
{
    if (int c = enter("sceMpegQueryStreamSize")) return c;
    if (size == nullptr) return SCE_MPEG_ERROR_INVALID_VALUE;
    return readHeader(header, nullptr, size);
}

#ifdef VANTOR_HAVE_FFMPEG

int sceMpegCreate(SceMpeg* mpeg, void* data, int size, SceMpegRingbuffer* ring, int frameWidth, int, int)
{
    if (int c = enter("sceMpegCreate")) return c;
    if (mpeg == nullptr || data == nullptr || ring == nullptr || frameWidth < kWidth) {
        return SCE_MPEG_ERROR_INVALID_VALUE;
    }
    if (g_initCount <= 0) return SCE_MPEG_ERROR_NOT_INIT;
    if (size < kWorkSize) return SCE_MPEG_ERROR_NO_MEMORY;
    Mpeg* m = new Mpeg;
    m->ring = ring;
    // The way back from the ring lets sceMpegRingbufferAvailableSize ask for units the decoder
    // still holds.
    ring->mpeg = m;
    mpeg->impl = m;
    return 0;
}

int sceMpegDelete(SceMpeg* mpeg)
{
    MPEG_CALL("sceMpegDelete");
    // Cut before the decoder goes, as the ring would point to freed memory otherwise. The ring
    // therefore has to exist until its decoder is deleted.
    if (m->ring) m->ring->mpeg = nullptr;
    delete m;
    mpeg->impl = nullptr;
    return 0;
}

int sceMpegQueryStreamOffset(SceMpeg* mpeg, void* header, int* offset)
{
    MPEG_CALL("sceMpegQueryStreamOffset");
    if (offset == nullptr) return SCE_MPEG_ERROR_INVALID_VALUE;
    int size = 0;
    if (int r = readHeader(header, offset, &size)) return r;
    m->streamSize = size;
    return 0;
}

SceMpegStream* sceMpegRegistStream(SceMpeg* mpeg, int type, int channel)
{
    if (enter("sceMpegRegistStream") != 0) return nullptr;
    Mpeg* m = impl(mpeg);
    if (m == nullptr || channel != 0) return nullptr;
    if (type == SCE_MPEG_STREAM_AVC) {
        if (m->videoRegistered || !m->openVideo()) return nullptr;
        m->videoRegistered = true;
        return &m->streams[0];
    }
    // No sound decoder is opened yet: which one is needed shows only with the first sound packet.
    if (type == SCE_MPEG_STREAM_ATRAC && !m->audioRegistered) {
        m->audioRegistered = true;
        return &m->streams[1];
    }
    return nullptr;
}

int sceMpegUnRegistStream(SceMpeg* mpeg, SceMpegStream* stream)
{
    MPEG_CALL("sceMpegUnRegistStream");
    if (stream == &m->streams[0] && m->videoRegistered) {
        m->videoRegistered = false;
        m->closeVideo();
        // Pictures framed but not fetched go as well, so they can't reach a decoder opened by a
        // later registration.
        m->videoUnits.clear();
        return 0;
    }
    if (stream == &m->streams[1] && m->audioRegistered) {
        m->audioRegistered = false;
        m->closeAudio();
        return 0;
    }
    return SCE_MPEG_ERROR_INVALID_VALUE;
}

void* sceMpegMallocAvcEsBuf(SceMpeg* mpeg)
{
    if (enter("sceMpegMallocAvcEsBuf") != 0) return nullptr;
    Mpeg* m = impl(mpeg);
    // One buffer at a time: the next can be had only after sceMpegFreeAvcEsBuf.
    if (m == nullptr || !m->avcEsBuffer.empty()) return nullptr;
    // Units are not written here: they stay in currentVideo, and the buffer's address is only
    // carried along in the access unit.
    m->avcEsBuffer.resize(kPacket);
    return m->avcEsBuffer.data();
}

int sceMpegFreeAvcEsBuf(SceMpeg* mpeg, void* buffer)
{
    MPEG_CALL("sceMpegFreeAvcEsBuf");
    if (buffer == nullptr || buffer != m->avcEsBuffer.data()) return SCE_MPEG_ERROR_INVALID_VALUE;
    m->avcEsBuffer.clear();
    m->avcEsBuffer.shrink_to_fit();
    return 0;
}

int sceMpegInitAu(SceMpeg* mpeg, void* esBuffer, SceMpegAu* au)
{
    MPEG_CALL("sceMpegInitAu");
    if (esBuffer == nullptr || au == nullptr) return SCE_MPEG_ERROR_INVALID_VALUE;
    *au = SceMpegAu{0, SCE_MPEG_NO_PTS, 0, SCE_MPEG_NO_PTS, esBuffer, 0};
    return 0;
}

int sceMpegQueryAtracEsSize(SceMpeg* mpeg, int* esSize, int* outSize)
{
    MPEG_CALL("sceMpegQueryAtracEsSize");
    if (esSize == nullptr || outSize == nullptr) return SCE_MPEG_ERROR_INVALID_VALUE;
    *esSize = kPacket;
    *outSize = SCE_MPEG_AUDIO_UNIT_BYTES;
    return 0;
}

int sceMpegGetAvcAu(SceMpeg* mpeg, SceMpegStream* stream, SceMpegAu* au, int* attribute)
{
    MPEG_CALL("sceMpegGetAvcAu");
    if (stream != &m->streams[0] || !m->videoRegistered || au == nullptr) return SCE_MPEG_ERROR_INVALID_VALUE;
    // Sound met on the way collects in the fifo. SCE_MPEG_ERROR_NO_DATA means the ring ran dry,
    // and the call can be repeated once it is filled again.
    while (m->videoUnits.empty()) {
        if (!m->step()) return SCE_MPEG_ERROR_NO_DATA;
    }
    m->currentVideo = std::move(m->videoUnits.front());
    m->videoUnits.pop_front();
    // The access unit gets only the stamp and the size; the bytes stay in the decoder for
    // sceMpegAvcDecode.
    au->pts = au->dts = m->currentVideo.pts;
    au->ptsHigh = au->dtsHigh = 0;
    au->size = uint32_t(m->currentVideo.data.size());
    if (attribute) *attribute = 0;
    return 0;
}

int sceMpegGetAtracAu(SceMpeg* mpeg, SceMpegStream* stream, SceMpegAu* au, void*)
{
    MPEG_CALL("sceMpegGetAtracAu");
    if (stream != &m->streams[1] || !m->audioRegistered || au == nullptr) return SCE_MPEG_ERROR_INVALID_VALUE;
    uint32_t pts = 0;
    // Asks for a unit before parsing, since requests for pictures may already have brought enough
    // sound.
    while (!m->takeUnit(&pts)) {
        if (!m->step()) return SCE_MPEG_ERROR_NO_DATA;
    }
    au->pts = au->dts = pts;
    au->ptsHigh = au->dtsHigh = 0;
    au->size = SCE_MPEG_AUDIO_UNIT_BYTES;
    return 0;
}

int sceMpegAvcDecode(SceMpeg* mpeg, SceMpegAu* au, int frameWidth, void* buffer, int* pictures)
{
    MPEG_CALL("sceMpegAvcDecode");
    if (au == nullptr || pictures == nullptr || frameWidth < kWidth || !m->videoRegistered) {
        return SCE_MPEG_ERROR_INVALID_VALUE;
    }
    *pictures = 0;
    if (m->draining) return SCE_MPEG_ERROR_BUSY;
    // What is decoded is the unit fetched last, whatever the access unit says.
    Unit& u = m->currentVideo;
    if (av_new_packet(m->packet, int(u.data.size())) < 0) return SCE_MPEG_ERROR_NO_MEMORY;
    std::memcpy(m->packet->data, u.data.data(), u.data.size());
    int r = avcodec_send_packet(m->video, m->packet);
    av_packet_unref(m->packet);
    u.data.clear();
    if (r < 0 && r != AVERROR(EAGAIN)) return SCE_MPEG_ERROR_DECODE;
    r = m->receivePicture(frameWidth, buffer);
    if (r < 0) return r;
    *pictures = r;
    return 0;
}

int sceMpegAvcDecodeStop(SceMpeg* mpeg, int frameWidth, void* buffer, int* pictures)
{
    MPEG_CALL("sceMpegAvcDecodeStop");
    if (pictures == nullptr || frameWidth < kWidth || !m->videoRegistered) return SCE_MPEG_ERROR_INVALID_VALUE;
    *pictures = 0;
    // The end is announced to the decoder once; each call then fetches one more picture it held
    // back, until the count is 0.
    if (!m->draining) {
        m->draining = true;
        avcodec_send_packet(m->video, nullptr);
    }
    int r = m->receivePicture(frameWidth, buffer);
    if (r < 0) return r;
    *pictures = r;
    // The count is the result as well, whereas sceMpegAvcDecode returns 0 on success.
    return r;
}

int sceMpegAvcDecodeFlush(SceMpeg* mpeg)
{
    MPEG_CALL("sceMpegAvcDecodeFlush");
    // Drops the pictures inside the decoder and lets it take units again after a stop; units still
    // in videoUnits are kept.
    if (m->video) avcodec_flush_buffers(m->video);
    m->draining = false;
    return 0;
}

int sceMpegAtracDecode(SceMpeg* mpeg, SceMpegAu* au, void* output, int)
{
    MPEG_CALL("sceMpegAtracDecode");
    if (au == nullptr || output == nullptr) return SCE_MPEG_ERROR_INVALID_VALUE;
    // The sound was decoded when the unit was fetched, so this only copies it, and a repeated call
    // gives the same samples. The output needs room for SCE_MPEG_AUDIO_UNIT_BYTES.
    std::memcpy(output, m->currentUnit.data(), m->currentUnit.size());
    return 0;
}

#else

// Without FFmpeg no decoder can be created, so these answer as for a missing one and do not ask
// the entry hook. The ring and header calls above work in either build.
int sceMpegCreate(SceMpeg*, void*, int, SceMpegRingbuffer*, int, int, int) { return SCE_MPEG_ERROR_NOT_INIT; }
int sceMpegDelete(SceMpeg*) { return SCE_MPEG_ERROR_NOT_INIT; }
int sceMpegQueryStreamOffset(SceMpeg*, void*, int*) { return SCE_MPEG_ERROR_NOT_INIT; }
SceMpegStream* sceMpegRegistStream(SceMpeg*, int, int) { return nullptr; }
int sceMpegUnRegistStream(SceMpeg*, SceMpegStream*) { return SCE_MPEG_ERROR_NOT_INIT; }
void* sceMpegMallocAvcEsBuf(SceMpeg*) { return nullptr; }
int sceMpegFreeAvcEsBuf(SceMpeg*, void*) { return SCE_MPEG_ERROR_NOT_INIT; }
int sceMpegInitAu(SceMpeg*, void*, SceMpegAu*) { return SCE_MPEG_ERROR_NOT_INIT; }
int sceMpegQueryAtracEsSize(SceMpeg*, int*, int*) { return SCE_MPEG_ERROR_NOT_INIT; }
int sceMpegGetAvcAu(SceMpeg*, SceMpegStream*, SceMpegAu*, int*) { return SCE_MPEG_ERROR_NOT_INIT; }
int sceMpegGetAtracAu(SceMpeg*, SceMpegStream*, SceMpegAu*, void*) { return SCE_MPEG_ERROR_NOT_INIT; }
int sceMpegAvcDecode(SceMpeg*, SceMpegAu*, int, void*, int*) { return SCE_MPEG_ERROR_NOT_INIT; }
int sceMpegAvcDecodeStop(SceMpeg*, int, void*, int*) { return SCE_MPEG_ERROR_NOT_INIT; }
int sceMpegAvcDecodeFlush(SceMpeg*) { return SCE_MPEG_ERROR_NOT_INIT; }
int sceMpegAtracDecode(SceMpeg*, SceMpegAu*, void*, int) { return SCE_MPEG_ERROR_NOT_INIT; }

#endif

}  // extern "C"

namespace psp::control {

int mpegInstances() { return g_instances.load(); }

}  // namespace psp::control
