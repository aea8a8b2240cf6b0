// The music decoder on any file (the music files are ATRAC3plus in
// RIFF/WAVE; seeds: fuzz/corpus/atrac/, made by tools/make_atrac3plus.py,
// and WAV and FLAC): the first block, then refills of the stream buffer,
// decoding until the end, a refusal, or 24 calls (about a second of sound,
// looped once: a longer file adds decoding, no reading). The samples given
// are checked against the file's: FFmpeg's demuxer and decoder on the
// whole file at once (the reader sees it a block at a time; a RIFF file
// ends where its RIFF size says), each packet of ATRAC3plus in RIFF/WAVE
// cut into its frames, as 16-bit stereo; for a file at 44100 Hz that they
// find whole the calls give exactly those samples, then, looped, those
// again. Fewer than 1,000 inputs a second: every input opens FFmpeg's
// demuxer twice, probes the format and opens a decoder, as the reader does
// for every file. An input reaches the decoder's end when a call gives a
// sample other than silence, and the check's end when it gives the file's
// samples.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_base.h"
#include "sce_atrac.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace {

struct Memory {
    const uint8_t* data;
    size_t size, at;
};

int readMemory(void* opaque, uint8_t* buf, int size) {
    auto* m = static_cast<Memory*>(opaque);
    size_t n = std::min(size_t(size), m->size - m->at);
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buf, m->data + m->at, n);
    m->at += n;
    return int(n);
}

int64_t seekMemory(void* opaque, int64_t offset, int whence) {
    auto* m = static_cast<Memory*>(opaque);
    if (whence == AVSEEK_SIZE) return int64_t(m->size);
    int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? int64_t(m->at) + offset : int64_t(m->size) + offset;
    if (to < 0 || to > int64_t(m->size)) return -1;
    m->at = size_t(to);
    return to;
}

// The file's samples at 44100 Hz as 16-bit stereo; false when FFmpeg takes
// no sound from it, finds it damaged (a damaged frame decodes otherwise
// when the data is cut otherwise), or its rate is another.
bool decodeWhole(const uint8_t* data, size_t size, std::vector<int16_t>& out) {
    Memory memory{data, size, 0};
    AVIOContext* io = avio_alloc_context(static_cast<uint8_t*>(av_malloc(4096)), 4096, 0, &memory, readMemory,
                                         nullptr, seekMemory);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->probesize = 32 * 1024;
    format->max_analyze_duration = 0;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* decoder = nullptr;
    int stream = -1;
    bool ok = avformat_open_input(&format, nullptr, nullptr, nullptr) >= 0 &&
              avformat_find_stream_info(format, nullptr) >= 0 &&
              (stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)) >= 0 && decoder &&
              (codec = avcodec_alloc_context3(decoder)) &&
              avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
              avcodec_open2(codec, decoder, nullptr) >= 0 && codec->sample_rate == 44100 &&
              codec->sample_fmt != AV_SAMPLE_FMT_NONE;
    auto take = [&] {
        for (int r; (r = avcodec_receive_frame(codec, frame)) != AVERROR(EAGAIN) && r != AVERROR_EOF;) {
            if (r < 0 || frame->decode_error_flags) ok = false;  // damaged: decoded otherwise by other cuts
            if (r < 0) return;
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (!swr && (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, 44100, &frame->ch_layout,
                                             AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                         swr_init(swr) < 0)) {
                ok = false;
                av_frame_unref(frame);
                return;
            }
            int room = swr_get_out_samples(swr, frame->nb_samples);
            size_t had = out.size();
            out.resize(had + size_t(std::max(room, 0)) * 2 + 2);
            uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + had);
            int got = swr_convert(swr, &dst, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            out.resize(had + size_t(std::max(got, 0)) * 2);
            av_frame_unref(frame);
        }
    };
    if (ok && (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || codec->ch_layout.nb_channels <= 0)) {
        int channels = std::max(codec->ch_layout.nb_channels, 1);
        av_channel_layout_uninit(&codec->ch_layout);
        av_channel_layout_default(&codec->ch_layout, channels);
    }
    for (int r; ok && (r = av_read_frame(format, packet)) != AVERROR_EOF;) {
        if (r < 0) {
            ok = false;
            break;
        }
        if (packet->stream_index == stream) {
            // ATRAC3plus packs frames of its block size into a packet.
            const int block = codec->codec_id == AV_CODEC_ID_ATRAC3P && codec->block_align > 0 ? codec->block_align
                                                                                                : packet->size;
            uint8_t* whole = packet->data;
            const int size = packet->size;
            for (int at = 0; at < size; at += std::max(block, 1)) {
                packet->data = whole + at;
                packet->size = std::min(block, size - at);
                if (int r = avcodec_send_packet(codec, packet); r < 0 && r != AVERROR(EAGAIN)) ok = false;
                take();
            }
            packet->data = whole;
            packet->size = size;
        }
        av_packet_unref(packet);
    }
    if (ok) {
        avcodec_send_packet(codec, nullptr);
        take();
    }
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (av_log_set_level(AV_LOG_QUIET), true);  // FFmpeg's notes on damaged frames
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    size_t first = std::min<size_t>(size, 16384);
    std::vector<uint8_t> buffer(data, data + first);
    int id = sceAtracSetDataAndGetID(buffer.data(), static_cast<SceSize>(buffer.size()));
    if (id < 0) {
        return 0;
    }
    sceAtracSetLoopNum(id, 1);
    // A RIFF file ends where its size says (or with the first block).
    size_t whole = size;
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0) {
        const size_t riff = size_t(data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24) + 8;
        whole = std::min(size, std::max(riff, first));
    }
    std::vector<int16_t> want;
    const bool known = decodeWhole(data, whole, want) && !want.empty();
    size_t offset = first;
    size_t given = 0;  // samples (left and right) given so far
    std::vector<short> out(2048 * 2);
    int end = 0;
    bool decoded = false;
    for (int calls = 0; !end && calls < 24; ++calls) {
        int samples = 0;
        int remain = 0;
        std::fill(out.begin(), out.end(), short(0x5A5A));
        int r = sceAtracDecodeData(id, out.data(), &samples, &end, &remain);
        if (r < 0 && r != SCE_ATRAC_ERROR_NEED_DATA) {
            break;
        }
        const size_t n = r >= 0 && samples > 0 ? std::min<size_t>(out.size(), size_t(samples) * 2) : 0;
        if (std::any_of(out.begin(), out.begin() + n, [](short s) { return s != 0; })) decoded = true;
        for (size_t i = 0; known && i < n; ++i, ++given) {
            // The file's samples, then, looped, from the start again.
            const size_t at = given % want.size();
            if (given >= 2 * want.size() || out[i] != want[at])
                fuzzenv::fail("call %d: sample %zu (%s) is %d, the file gives %s", calls, given / 2,
                              given % 2 ? "right" : "left", out[i],
                              given >= 2 * want.size() ? "no more" : std::to_string(want[at]).c_str());
        }
        if (r == SCE_ATRAC_ERROR_NEED_DATA) {
            unsigned char* write = nullptr;
            SceSize writable = 0;
            SceSize at = 0;
            sceAtracGetStreamDataInfo(id, &write, &writable, &at);
            size_t n = std::min<size_t>(writable, size - offset);
            std::memcpy(write, data + offset, n);
            offset += n;
            sceAtracAddStreamData(id, static_cast<SceSize>(n));
        }
    }
    sceAtracReleaseAtracID(id);
    if (decoded) fuzzenv::reached("sound decoded");
    if (decoded && known) fuzzenv::reached("the file's samples given");
    return 0;
}
