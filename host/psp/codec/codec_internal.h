// What the FFmpeg-backed decoders share.
#pragma once

#ifdef VANTOR_HAVE_FFMPEG
#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace psp::host {

// Whether a sample rate is one the format uses: ATRAC3plus plays at 44100
// or 48000 Hz, PCM, FLAC and the movies' sound at most at 192000 Hz. Any
// other rate is refused before a resampler is built for it, whose filter
// grows with the ratio to the output rate.
inline bool playableRate(AVCodecID codec, int rate)
{
    if (codec == AV_CODEC_ID_ATRAC3P) return rate == 44100 || rate == 48000;
    return rate > 0 && rate <= 192000;
}

// Resamples a decoded frame into the fifo of 16-bit stereo samples and
// releases the frame.
inline void resampleInto(SwrContext* swr, AVFrame* frame, AVAudioFifo* fifo)
{
    int out = swr_get_out_samples(swr, frame->nb_samples);
    std::vector<int16_t> samples(static_cast<size_t>(std::max(out, 0)) * 2 + 2);
    uint8_t* dst = reinterpret_cast<uint8_t*>(samples.data());
    int got = swr_convert(swr, &dst, out, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    av_frame_unref(frame);
    if (got > 0) {
        void* planes[1] = {samples.data()};
        av_audio_fifo_write(fifo, planes, got);
    }
}

}  // namespace psp::host
#endif
