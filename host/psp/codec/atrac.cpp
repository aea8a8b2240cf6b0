// ATRAC3plus decoder over FFmpeg's libraries. It sees only the bytes the
// caller hands over (the first block, then the stream buffer's refills),
// keeps them, and demuxes them through its own I/O, so any container
// FFmpeg opens plays the same way (ATRAC3plus in RIFF or OMA; PCM WAV and
// FLAC where no ATRAC3plus file can be made). Output: 16-bit stereo at
// 44100 Hz, at most 2048 samples a call. A looping file whose pass is short
// is decoded once: its frames are kept and go through the resampler again
// at each pass, as a pass decoded anew would give them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "psp/codec/codec_internal.h"
#include "psp/psp_internal.h"
#include "pspcontrol/control_mpeg.h"
#include "sce_atrac.h"

#ifdef VANTOR_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#endif

namespace {

std::atomic<int> g_demuxerOpens{0};
std::atomic<bool> g_plainLoops{false};

constexpr int kMaxIds = 4;
constexpr int kOutRate = 44100;
// Bytes that must lie ahead of the demuxer before it may read on, while
// the file is not yet wholly held.
constexpr int64_t kMargin = 32 * 1024;
constexpr int kIoBuffer = 4096;
// The longest pass whose decoded frames are kept, in output samples.
constexpr int64_t kHeldPass = 5 * kOutRate;

#ifdef VANTOR_HAVE_FFMPEG

struct Track {
    std::vector<uint8_t> store;  // every byte of the file received so far
    uint8_t* streamBuffer = nullptr;
    SceSize capacity = 0;
    int64_t total = -1;          // file size, -1 until known
    SceSize lastWritable = 0;
    int loops = 0;
    int64_t readPos = 0;         // the demuxer's position in the store
    int64_t passSamples = 0;     // samples the pass through the file since the demuxer opened gave
    bool demuxEnded = false;
    // The first pass's decoded frames, while it is short; once it ended
    // whole they are the file (`replay`), the next to go out at `heldAt`.
    std::vector<AVFrame*> held;
    bool holding = true;
    bool replay = false;
    size_t heldAt = 0;
    bool ended = false;
    int internalError = 0;
    int64_t bytesPerCall = 8192;

    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AVCodecID codecId = AV_CODEC_ID_NONE;

    bool complete() const { return total >= 0 && static_cast<int64_t>(store.size()) >= total; }

    ~Track()
    {
        dropHeld();
        closeDemuxer();
        swr_free(&swr);
        if (fifo != nullptr) av_audio_fifo_free(fifo);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }

    void dropHeld()
    {
        for (AVFrame*& f : held) av_frame_free(&f);
        held.clear();
        holding = false;
    }

    void closeDemuxer()
    {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    static int readPacket(void* opaque, uint8_t* buf, int size)
    {
        Track* t = static_cast<Track*>(opaque);
        int64_t left = static_cast<int64_t>(t->store.size()) - t->readPos;
        if (left <= 0) {
            return AVERROR_EOF;
        }
        int n = static_cast<int>(std::min<int64_t>(left, size));
        std::memcpy(buf, t->store.data() + t->readPos, static_cast<size_t>(n));
        t->readPos += n;
        return n;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        Track* t = static_cast<Track*>(opaque);
        // Seeking only once every byte is held.
        if (!t->complete()) {
            return -1;
        }
        int64_t size = static_cast<int64_t>(t->store.size());
        if (whence == AVSEEK_SIZE) {
            return size;
        }
        int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? t->readPos + offset : size + offset;
        if (target < 0 || target > size) {
            return -1;
        }
        t->readPos = target;
        return target;
    }

    // Opens the demuxer and decoder at the store's start; false when the
    // bytes are no audio FFmpeg knows.
    bool openDemuxer()
    {
        g_demuxerOpens.fetch_add(1, std::memory_order_relaxed);
        closeDemuxer();
        readPos = 0;
        passSamples = 0;
        demuxEnded = false;
        uint8_t* ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
        io = avio_alloc_context(ioBuffer, kIoBuffer, 0, this, readPacket, nullptr, seek);
        if (io == nullptr) {
            av_free(ioBuffer);
            return false;
        }
        io->seekable = complete() ? AVIO_SEEKABLE_NORMAL : 0;
        format = avformat_alloc_context();
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->probesize = 32 * 1024;
        format->max_analyze_duration = 0;
        if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) {
            return false;  // the context was freed by the failed open
        }
        if (avformat_find_stream_info(format, nullptr) < 0) {
            return false;
        }
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream < 0 || decoder == nullptr) {
            return false;
        }
        codec = avcodec_alloc_context3(decoder);
        if (codec == nullptr || avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0 ||
            avcodec_open2(codec, decoder, nullptr) < 0) {
            return false;
        }
        codecId = codec->codec_id;
        if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || codec->ch_layout.nb_channels <= 0) {
            int channels = std::max(codec->ch_layout.nb_channels, 1);
            av_channel_layout_uninit(&codec->ch_layout);
            av_channel_layout_default(&codec->ch_layout, channels);
        }
        if (!psp::host::playableRate(codec->codec_id, codec->sample_rate) || codec->sample_fmt == AV_SAMPLE_FMT_NONE) {
            return false;
        }
        int64_t bitRate = format->streams[stream]->codecpar->bit_rate > 0 ? format->streams[stream]->codecpar->bit_rate
                                                                          : format->bit_rate;
        if (bitRate > 0) {
            bytesPerCall = std::max<int64_t>(1, bitRate * SCE_ATRAC_MAX_SAMPLES / kOutRate / 8);
        }
        return true;
    }

    bool mayRead() const
    {
        return complete() || static_cast<int64_t>(store.size()) - readPos >= kMargin;
    }

    // Decodes packets into the FIFO until it holds a call's worth, the data
    // run short, or the file ends. A file whose pass gave no sample ends
    // whatever the loops left (there is nothing to loop). A pass that was
    // kept goes out again from memory; otherwise a call starts the file
    // again once at most, so that a short file returns to the caller
    // between passes. Returns an error code, or 0.
    int fill()
    {
        bool restarted = false;
        while (av_audio_fifo_size(fifo) < SCE_ATRAC_MAX_SAMPLES && !ended) {
            if (demuxEnded) {
                if (replay && heldAt < held.size()) {
                    resample(held[heldAt++], true);
                    continue;
                }
                if (loops == 0 || passSamples == 0) {
                    ended = true;
                    break;
                }
                if (replay) {
                    if (loops > 0) --loops;
                    heldAt = 0;
                    continue;
                }
                if (restarted) {
                    break;
                }
                if (loops > 0) --loops;
                if (!openDemuxer()) {
                    internalError = AVERROR_INVALIDDATA;
                    return SCE_ATRAC_ERROR_DECODE;
                }
                restarted = true;
                continue;
            }
            if (!mayRead()) {
                break;
            }
            int r = av_read_frame(format, packet);
            if (r < 0) {
                if (!complete() && r != AVERROR_EOF) {
                    internalError = r;
                    return SCE_ATRAC_ERROR_DECODE;
                }
                avcodec_send_packet(codec, nullptr);
                drain();
                demuxEnded = true;
                if (holding && !g_plainLoops.load(std::memory_order_relaxed)) {
                    replay = true;
                    heldAt = held.size();
                    closeDemuxer();
                } else {
                    dropHeld();
                }
                continue;
            }
            if (packet->stream_index == stream) {
                decodePacket();
            }
            av_packet_unref(packet);
        }
        return 0;
    }

    // Sends the packet to the decoder, one frame at a time where the
    // container packs several frames of a fixed size into a packet
    // (ATRAC3plus in RIFF/WAVE), and takes what comes out.
    void decodePacket()
    {
        int bytes = codec->block_align;
        if (codec->codec_id != AV_CODEC_ID_ATRAC3P || bytes <= 0 || packet->size <= bytes) {
            send(packet);
            return;
        }
        AVPacket* piece = av_packet_alloc();
        if (piece == nullptr || av_packet_ref(piece, packet) < 0) {
            av_packet_free(&piece);
            send(packet);
            return;
        }
        const uint8_t* data = piece->data;
        int size = piece->size;
        for (int at = 0; at < size; at += bytes) {
            piece->data = const_cast<uint8_t*>(data) + at;
            piece->size = std::min(bytes, size - at);
            send(piece);
            piece->pts = piece->dts = AV_NOPTS_VALUE;
        }
        av_packet_free(&piece);
    }

    void send(AVPacket* p)
    {
        int r = avcodec_send_packet(codec, p);
        if (r < 0 && r != AVERROR(EAGAIN)) {
            // A damaged packet is skipped, as a player would.
            internalError = r;
        }
        drain();
    }

    void drain()
    {
        for (;;) {
            int r = avcodec_receive_frame(codec, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
                return;
            }
            if (r < 0) {
                internalError = r;
                return;
            }
            const int before = av_audio_fifo_size(fifo);
            resample(frame, false);
            passSamples += av_audio_fifo_size(fifo) - before;
            if (holding && passSamples > kHeldPass) {
                dropHeld();
            }
        }
    }

    // A decoded frame to the FIFO (a kept one through a reference of its
    // own); kept, while the pass is held, when it comes from the decoder.
    void resample(AVFrame* decoded, bool kept)
    {
        if (!kept && holding) {
            AVFrame* copy = av_frame_clone(decoded);
            if (copy == nullptr) {
                dropHeld();
            } else {
                held.push_back(copy);
            }
        }
        if (kept && av_frame_ref(frame, decoded) < 0) {
            return;
        }
        psp::host::resampleInto(swr, frame, fifo, codecId, kOutRate);
    }
};

struct Atrac {
    std::mutex mutex;
    std::unique_ptr<Track> tracks[kMaxIds];
};

Atrac& atrac()
{
    static Atrac* a = new Atrac;
    return *a;
}

Track* track(int id)
{
    if (id < 0 || id >= kMaxIds) return nullptr;
    return atrac().tracks[id].get();
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

#endif

}  // namespace

using psp::host::enter;
using psp::host::hexKey;

#define ATRAC_CALL(name, id)                                                   \
    if (int c = enter(name, hexKey(static_cast<unsigned>(id)))) return c;     \
    std::lock_guard<std::mutex> guard(atrac().mutex);                          \
    Track* t = track(id);                                                      \
    if (t == nullptr) return SCE_ATRAC_ERROR_BAD_ID

extern "C" {

#ifdef VANTOR_HAVE_FFMPEG

int sceAtracSetDataAndGetID(void* buffer, SceSize size)
{
    if (int c = enter("sceAtracSetDataAndGetID")) return c;
    if (buffer == nullptr || size == 0) return SCE_ATRAC_ERROR_BAD_ARGUMENT;
    std::lock_guard<std::mutex> guard(atrac().mutex);
    int id = 0;
    while (id < kMaxIds && atrac().tracks[id] != nullptr) ++id;
    if (id == kMaxIds) return SCE_ATRAC_ERROR_NO_ID;
    auto t = std::make_unique<Track>();
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    t->store.assign(bytes, bytes + size);
    t->streamBuffer = static_cast<uint8_t*>(buffer);
    t->capacity = size;
    if (size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0) {
        t->total = int64_t(le32(bytes + 4)) + 8;
        if (t->total < static_cast<int64_t>(size)) {
            t->total = size;
        }
    }
    t->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 2, SCE_ATRAC_MAX_SAMPLES * 2);
    t->packet = av_packet_alloc();
    t->frame = av_frame_alloc();
    if (t->fifo == nullptr || t->packet == nullptr || t->frame == nullptr || !t->openDemuxer()) {
        return SCE_ATRAC_ERROR_UNKNOWN_FORMAT;
    }
    atrac().tracks[id] = std::move(t);
    return id;
}

int sceAtracSetLoopNum(int id, int loops)
{
    ATRAC_CALL("sceAtracSetLoopNum", id);
    t->loops = loops < 0 ? -1 : loops;
    return 0;
}

int sceAtracGetRemainFrame(int id, int* remainFrames)
{
    ATRAC_CALL("sceAtracGetRemainFrame", id);
    if (remainFrames == nullptr) return SCE_ATRAC_ERROR_BAD_ARGUMENT;
    if (t->complete()) {
        *remainFrames = -1;
        return 0;
    }
    int64_t ahead = static_cast<int64_t>(t->store.size()) - t->readPos - kMargin;
    *remainFrames = ahead <= 0 ? 0 : static_cast<int>(ahead / t->bytesPerCall);
    return 0;
}

int sceAtracDecodeData(int id, short* out, int* samples, int* end, int* remainFrames)
{
    ATRAC_CALL("sceAtracDecodeData", id);
    if (out == nullptr || samples == nullptr || end == nullptr) return SCE_ATRAC_ERROR_BAD_ARGUMENT;
    *samples = 0;
    *end = 0;
    if (int e = t->fill()) {
        return e;
    }
    int n = std::min(av_audio_fifo_size(t->fifo), SCE_ATRAC_MAX_SAMPLES);
    if (n > 0) {
        void* planes[1] = {out};
        n = av_audio_fifo_read(t->fifo, planes, n);
    }
    *samples = std::max(n, 0);
    if (t->ended && av_audio_fifo_size(t->fifo) == 0) {
        *end = 1;
    }
    if (remainFrames != nullptr) {
        *remainFrames = t->complete() ? -1 : 0;
    }
    if (*samples == 0 && *end == 0) {
        return SCE_ATRAC_ERROR_NEED_DATA;
    }
    return 0;
}

int sceAtracGetStreamDataInfo(int id, unsigned char** writePointer, SceSize* writableBytes, SceSize* readOffset)
{
    ATRAC_CALL("sceAtracGetStreamDataInfo", id);
    if (writePointer == nullptr || writableBytes == nullptr || readOffset == nullptr) {
        return SCE_ATRAC_ERROR_BAD_ARGUMENT;
    }
    SceSize writable = t->capacity;
    if (t->total >= 0) {
        writable = static_cast<SceSize>(std::max<int64_t>(0, std::min<int64_t>(t->capacity, t->total - t->store.size())));
    }
    *writePointer = t->streamBuffer;
    *writableBytes = writable;
    *readOffset = static_cast<SceSize>(t->store.size());
    t->lastWritable = writable;
    return 0;
}

int sceAtracAddStreamData(int id, SceSize bytes)
{
    ATRAC_CALL("sceAtracAddStreamData", id);
    if (bytes > t->capacity) return SCE_ATRAC_ERROR_ADD_DATA_TOO_BIG;
    t->store.insert(t->store.end(), t->streamBuffer, t->streamBuffer + bytes);
    if (bytes < t->lastWritable || bytes == 0) {
        t->total = static_cast<int64_t>(t->store.size());  // the file ended early
    }
    if (t->complete() && t->io != nullptr) {
        t->io->seekable = AVIO_SEEKABLE_NORMAL;
    }
    return 0;
}

int sceAtracGetInternalErrorInfo(int id, int* error)
{
    ATRAC_CALL("sceAtracGetInternalErrorInfo", id);
    if (error == nullptr) return SCE_ATRAC_ERROR_BAD_ARGUMENT;
    *error = t->internalError;
    return 0;
}

int sceAtracReleaseAtracID(int id)
{
    ATRAC_CALL("sceAtracReleaseAtracID", id);
    atrac().tracks[id].reset();
    return 0;
}

#else

int sceAtracSetDataAndGetID(void*, SceSize) { return SCE_ATRAC_ERROR_UNKNOWN_FORMAT; }
int sceAtracSetLoopNum(int, int) { return SCE_ATRAC_ERROR_BAD_ID; }
int sceAtracGetRemainFrame(int, int*) { return SCE_ATRAC_ERROR_BAD_ID; }
int sceAtracDecodeData(int, short*, int*, int*, int*) { return SCE_ATRAC_ERROR_BAD_ID; }
int sceAtracGetStreamDataInfo(int, unsigned char**, SceSize*, SceSize*) { return SCE_ATRAC_ERROR_BAD_ID; }
int sceAtracAddStreamData(int, SceSize) { return SCE_ATRAC_ERROR_BAD_ID; }
int sceAtracGetInternalErrorInfo(int, int*) { return SCE_ATRAC_ERROR_BAD_ID; }
int sceAtracReleaseAtracID(int) { return SCE_ATRAC_ERROR_BAD_ID; }

#endif

}  // extern "C"

namespace psp::control {

int atracDemuxerOpens() { return g_demuxerOpens.load(); }

void setAtracPlainLoops(bool plain) { g_plainLoops = plain; }

#ifndef VANTOR_HAVE_FFMPEG
void holdCodecOpening(bool) {}
void openCodec() {}
bool codecOpen() { return false; }
#endif

}  // namespace psp::control
