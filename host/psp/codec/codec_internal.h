// What the FFmpeg-backed decoders share.
#pragma once

#ifdef VANTOR_HAVE_FFMPEG
#include <algorithm>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace psp::host {

// Whether a sample rate is one the format uses: ATRAC3plus plays at 44100
// or 48000 Hz, PCM, FLAC and the movies' sound from 8000 to 192000 Hz. Any
// other rate is refused before a resampler is built for it: its filter
// grows with the ratio to the output rate above, its output below.
inline bool playableRate(AVCodecID codec, int rate)
{
    if (codec == AV_CODEC_ID_ATRAC3P) return rate == 44100 || rate == 48000;
    return rate >= 8000 && rate <= 192000;
}

// Whether the resampler was set up for the frame's layout, format and rate.
inline bool takesFrame(SwrContext* swr, const AVFrame* frame)
{
    AVChannelLayout layout{};
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
    int64_t rate = 0;
    bool same = av_opt_get_chlayout(swr, "in_chlayout", 0, &layout) >= 0 &&
                av_opt_get_sample_fmt(swr, "in_sample_fmt", 0, &format) >= 0 &&
                av_opt_get_int(swr, "in_sample_rate", 0, &rate) >= 0 &&
                av_channel_layout_compare(&layout, &frame->ch_layout) == 0 && format == frame->format &&
                rate == frame->sample_rate;
    av_channel_layout_uninit(&layout);
    return same;
}

// Resamples a frame the codec decoded into the fifo of 16-bit stereo
// samples at outRate and releases the frame. The resampler is set up for
// the frame when there is none yet or it was set up for another layout,
// format or rate (a stream may change them from one frame to the next).
// False when it cannot be: the frame is dropped.
inline bool resampleInto(SwrContext*& swr, AVFrame* frame, AVAudioFifo* fifo, AVCodecID codec, int outRate)
{
    if (swr == nullptr || !takesFrame(swr, frame)) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (frame->ch_layout.nb_channels <= 0 || !playableRate(codec, frame->sample_rate) ||
            swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, outRate, &frame->ch_layout,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr) < 0) {
            av_frame_unref(frame);
            return false;
        }
    }
    int out = swr_get_out_samples(swr, frame->nb_samples);
    // Only what the resampler writes is read: the room is not cleared.
    std::unique_ptr<int16_t[]> samples(new int16_t[static_cast<size_t>(std::max(out, 0)) * 2 + 2]);
    uint8_t* dst = reinterpret_cast<uint8_t*>(samples.get());
    int got = swr_convert(swr, &dst, out, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    av_frame_unref(frame);
    if (got > 0) {
        void* planes[1] = {samples.get()};
        av_audio_fifo_write(fifo, planes, got);
    }
    return true;
}

}  // namespace psp::host
#endif
