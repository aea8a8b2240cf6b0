// Wave output channels: eight queues of 16-bit stereo blocks, heard at
// 44100 frames a second of system time, the mix handed to the audio driver,
// which also receives every block as it is written.
// In real time a sink thread hears them on the wall clock, and a channel
// plays one block while the next waits in its blocking write; while every
// channel is dry the sink sleeps. In game time
// (VANTOR_VBLANK=fast) they are heard as the game clock moves: a block
// starts where the channel's last one ends, or at the writer's time when
// the channel ran dry (a writer that lags behind the clock places it in the
// past: the mix loses what was heard already, the channel's stream does
// not); its write returns once it has been heard, and the driver receives
// the silence of a dry channel too, so each channel's stream runs in game
// time from the library's start to its end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/driver.h"
#include "pspcontrol/control_audio.h"
#include "psp/psp_internal.h"
#include "sce_wave.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSinkFrames = 256;

struct Block {
    std::vector<int16_t> frames;  // interleaved stereo, after the volumes
    size_t played = 0;            // frames already heard (real time)
    uint64_t start = 0;           // game time: the sample it starts at
    size_t count() const { return frames.size() / 2; }
};

struct Channel {
    int samples = 0;
    int format = SCE_WAVE_FORMAT_STEREO;
    int volLeft = SCE_WAVE_VOLUME_UNITY;
    int volRight = SCE_WAVE_VOLUME_UNITY;
    std::deque<Block> queue;
    uint64_t written = 0;  // blocks queued so far
    uint64_t heard = 0;    // blocks heard to their end
    uint64_t end = 0;        // game time: the sample after the last block
    uint64_t delivered = 0;  // game time: samples handed to the driver
};

struct Wave {
    std::mutex mutex;
    std::condition_variable changed;
    bool initialized = false;
    std::atomic<bool> stopping{false};
    bool game = false;
    uint64_t heard = 0;  // game time: samples heard so far
    Channel channels[SCE_WAVE_CHANNELS];
    const backend::AudioDriver* driver = nullptr;
    std::thread sink;
};

Wave& wave()
{
    static Wave* w = new Wave;
    return *w;
}

std::atomic<bool> g_realtime{true};

int16_t saturate(int32_t v)
{
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

bool validChannel(int channel) { return channel >= 0 && channel < SCE_WAVE_CHANNELS; }
bool validVolume(int v) { return v >= 0 && v <= SCE_WAVE_VOLUME_MAX; }

// Hears kSinkFrames of every channel per period of the steady clock.
void sinkLoop()
{
    Wave& w = wave();
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(1000000000LL * kSinkFrames / kRate);
    auto next = clock::now();
    int32_t mix[kSinkFrames * 2];
    int16_t out[kSinkFrames * 2];
    std::unique_lock<std::mutex> lock(w.mutex);
    const auto queued = [&w] {
        return std::any_of(std::begin(w.channels), std::end(w.channels), [](const Channel& c) {
            return !c.queue.empty();
        });
    };
    while (!w.stopping) {
        if (!queued()) {
            // Every channel ran dry: silence until a block comes, heard from then on.
            w.changed.wait(lock, [&] { return w.stopping.load() || queued(); });
            next = clock::now();
            continue;
        }
        next += period;
        if (clock::now() > next + 20 * period) {
            next = clock::now();  // far behind (a stopped process): start again from now
        }
        w.changed.wait_until(lock, next, [&] { return w.stopping.load(); });
        if (w.stopping) {
            break;
        }
        std::memset(mix, 0, sizeof mix);
        for (Channel& c : w.channels) {
            int filled = 0;
            while (filled < kSinkFrames && !c.queue.empty()) {
                Block& b = c.queue.front();
                size_t n = std::min<size_t>(kSinkFrames - filled, b.count() - b.played);
                for (size_t i = 0; i < n * 2; ++i) {
                    mix[filled * 2 + i] += b.frames[b.played * 2 + i];
                }
                b.played += n;
                filled += static_cast<int>(n);
                if (b.played == b.count()) {
                    c.queue.pop_front();
                    ++c.heard;
                }
            }
        }
        w.changed.notify_all();
        for (int i = 0; i < kSinkFrames * 2; ++i) {
            out[i] = saturate(mix[i]);
        }
        const backend::AudioDriver* driver = w.driver;
        lock.unlock();
        driver->play(backend::kAudioMix, out, kSinkFrames);
        lock.lock();
    }
}

// Game time: the sample heard at a system time, and the time a sample is
// (whole seconds apart from the rest, so that nothing overflows over the
// clock's whole range).
uint64_t sampleAt(uint64_t us) { return us / 1000000 * kRate + us % 1000000 * kRate / 1000000; }
uint64_t timeOf(uint64_t sample) { return sample / kRate * 1000000 + (sample % kRate * 1000000 + kRate - 1) / kRate; }

// Game time: hands `count` frames of silence on the channel to the driver.
void deliverSilence(Wave& w, int channel, uint64_t count)
{
    if (count > 0 && w.driver->silence) {
        w.driver->silence(channel, count);
    }
}

// Game time: drops the blocks heard to their end.
void dropHeard(Wave& w, uint64_t now)
{
    for (Channel& c : w.channels) {
        while (!c.queue.empty() && c.queue.front().start + c.queue.front().count() <= now) {
            c.queue.pop_front();
            ++c.heard;
        }
    }
}

// Game time: hears the channels up to the clock, the last second of the
// mix going to the driver. The wave lock is held.
void catchUp(Wave& w)
{
    const uint64_t now = sampleAt(psp::host::clockTimeUs());
    if (now <= w.heard) {
        dropHeard(w, w.heard);  // blocks placed in the past
        return;
    }
    int32_t mix[kSinkFrames * 2];
    int16_t out[kSinkFrames * 2];
    for (uint64_t at = std::max(w.heard, now > kRate ? now - kRate : 0); at < now; at += kSinkFrames) {
        const uint64_t n = std::min<uint64_t>(kSinkFrames, now - at);
        std::memset(mix, 0, sizeof mix);
        for (const Channel& c : w.channels) {
            for (const Block& b : c.queue) {
                const uint64_t from = std::max(at, b.start);
                const uint64_t to = std::min(at + n, b.start + b.count());
                for (uint64_t i = from; i < to; ++i) {
                    mix[(i - at) * 2] += b.frames[(i - b.start) * 2];
                    mix[(i - at) * 2 + 1] += b.frames[(i - b.start) * 2 + 1];
                }
            }
        }
        for (uint64_t i = 0; i < n * 2; ++i) {
            out[i] = saturate(mix[i]);
        }
        w.driver->play(backend::kAudioMix, out, static_cast<int>(n));
    }
    w.heard = now;
    dropHeard(w, now);
}

// Game time: queues the block where the channel's stream stands and waits,
// without the wave lock, until it has been heard.
int gameWrite(std::unique_lock<std::mutex>& lock, Wave& w, int channel, Block block)
{
    Channel& c = w.channels[channel];
    catchUp(w);
    const int samples = static_cast<int>(block.count());
    block.start = std::max(c.end, sampleAt(psp::host::systemTimeUs()));
    deliverSilence(w, channel, block.start - std::min(block.start, c.delivered));
    w.driver->play(channel, block.frames.data(), samples);
    c.end = block.start + block.count();
    c.delivered = c.end;
    c.queue.push_back(std::move(block));
    ++c.written;
    const uint64_t heardAt = timeOf(c.end);
    lock.unlock();
    psp::host::KLock klock(psp::host::kernelMutex());
    psp::host::kernelWait(klock, psp::host::Deadline::until(heardAt), false, [&w] { return w.stopping.load(); });
    return w.stopping ? SCE_WAVE_ERROR_EXITED : samples;
}

}  // namespace

namespace psp::control {

void setAudioRealtime(bool realtime) { g_realtime = realtime; }
bool audioRealtime() { return g_realtime; }

}  // namespace psp::control

using psp::host::enter;
using psp::host::hexKey;

extern "C" {

int sceWaveInit(void)
{
    if (int c = enter("sceWaveInit")) return c;
    Wave& w = wave();
    std::lock_guard<std::mutex> guard(w.mutex);
    if (w.initialized) {
        return SCE_WAVE_ERROR_ALREADY_INIT;
    }
    w.driver = backend::audioOpen(psp::host::setting("VANTOR_AUDIO", ""), SCE_WAVE_CHANNELS, kRate);
    w.initialized = true;
    w.stopping = false;
    w.game = psp::host::gameTime();
    // In game time the channels' streams start now.
    w.heard = sampleAt(psp::host::clockTimeUs());
    for (Channel& c : w.channels) {
        c = Channel{};
        c.end = c.delivered = w.heard;
    }
    if (g_realtime && !w.game) {
        w.sink = std::thread(sinkLoop);
    }
    return 0;
}

int sceWaveExit(void)
{
    if (int c = enter("sceWaveExit")) return c;
    Wave& w = wave();
    std::thread sink;
    {
        std::lock_guard<std::mutex> guard(w.mutex);
        if (!w.initialized) {
            return SCE_WAVE_ERROR_NOT_INIT;
        }
        w.initialized = false;
        w.stopping = true;
        sink = std::move(w.sink);
        if (w.game) {
            // Each channel's stream that began runs to the end: silence
            // after its last block, up to the clock.
            const uint64_t now = std::max(w.heard, sampleAt(psp::host::clockTimeUs()));
            for (int i = 0; i < SCE_WAVE_CHANNELS; ++i) {
                Channel& c = w.channels[i];
                if (c.written > 0 && c.delivered < now) {
                    deliverSilence(w, i, now - c.delivered);
                    c.delivered = now;
                }
            }
        }
        for (Channel& c : w.channels) {
            c.queue.clear();
        }
    }
    w.changed.notify_all();
    {
        // Game-time writers wait in the kernel.
        std::lock_guard<std::mutex> kernel(psp::host::kernelMutex());
        psp::host::kernelNotify();
    }
    if (sink.joinable()) {
        sink.join();
    }
    std::lock_guard<std::mutex> guard(w.mutex);
    w.driver->close();
    w.driver = nullptr;
    return 0;
}

// Counts the call, then checks the library and the channel under the lock.
#define WAVE_CHANNEL_CALL(name, channel)                                             \
    if (int c = enter(name, hexKey(static_cast<unsigned>(channel)))) return c;     \
    Wave& w = wave();                                                                \
    std::lock_guard<std::mutex> guard(w.mutex);                                      \
    if (!w.initialized) return SCE_WAVE_ERROR_NOT_INIT;                              \
    if (!validChannel(channel)) return SCE_WAVE_ERROR_INVALID_CHANNEL

int sceWaveAudioSetSample(int channel, int samples)
{
    WAVE_CHANNEL_CALL("sceWaveAudioSetSample", channel);
    if (samples < SCE_WAVE_SAMPLE_MIN || samples > SCE_WAVE_SAMPLE_MAX || samples % 64 != 0) {
        return SCE_WAVE_ERROR_INVALID_SIZE;
    }
    w.channels[channel].samples = samples;
    return 0;
}

int sceWaveAudioSetFormat(int channel, int format)
{
    WAVE_CHANNEL_CALL("sceWaveAudioSetFormat", channel);
    if (format != SCE_WAVE_FORMAT_STEREO && format != SCE_WAVE_FORMAT_MONO) return SCE_WAVE_ERROR_INVALID_FORMAT;
    w.channels[channel].format = format;
    return 0;
}

int sceWaveAudioSetVolume(int channel, int left, int right)
{
    WAVE_CHANNEL_CALL("sceWaveAudioSetVolume", channel);
    if (!validVolume(left) || !validVolume(right)) return SCE_WAVE_ERROR_INVALID_VOLUME;
    w.channels[channel].volLeft = left;
    w.channels[channel].volRight = right;
    return 0;
}

int sceWaveAudioWriteBlocking(int channel, int left, int right, const void* buffer)
{
    if (int c = enter("sceWaveAudioWriteBlocking", hexKey(static_cast<unsigned>(channel)))) return c;
    Wave& w = wave();
    std::unique_lock<std::mutex> lock(w.mutex);
    if (!w.initialized) return SCE_WAVE_ERROR_NOT_INIT;
    if (!validChannel(channel)) return SCE_WAVE_ERROR_INVALID_CHANNEL;
    if (buffer == nullptr) return SCE_WAVE_ERROR_INVALID_POINTER;
    if (!validVolume(left) || !validVolume(right)) return SCE_WAVE_ERROR_INVALID_VOLUME;
    Channel& c = w.channels[channel];
    if (c.samples == 0) return SCE_WAVE_ERROR_INVALID_SIZE;

    // The write's volumes scale the channel's own (unity 32768 each).
    const int64_t gainLeft = (int64_t(left) * c.volLeft) >> 15;
    const int64_t gainRight = (int64_t(right) * c.volRight) >> 15;
    const int16_t* in = static_cast<const int16_t*>(buffer);
    const bool mono = c.format == SCE_WAVE_FORMAT_MONO;
    Block block;
    block.frames.resize(static_cast<size_t>(c.samples) * 2);
    for (int i = 0; i < c.samples; ++i) {
        int32_t l = mono ? in[i] : in[2 * i];
        int32_t r = mono ? in[i] : in[2 * i + 1];
        block.frames[2 * i] = saturate(static_cast<int32_t>((l * gainLeft) >> 15));
        block.frames[2 * i + 1] = saturate(static_cast<int32_t>((r * gainRight) >> 15));
    }
    const int samples = c.samples;
    if (!g_realtime) {
        w.driver->play(channel, block.frames.data(), samples);
        return samples;
    }
    if (w.game) {
        return gameWrite(lock, w, channel, std::move(block));
    }
    w.driver->play(channel, block.frames.data(), samples);
    // The block is queued at once, so that the output never waits for it,
    // but the write returns only when the block before it has been heard:
    // the channel then plays this block, and its buffer is the caller's
    // again while the caller prepares the next one.
    c.queue.push_back(std::move(block));
    w.changed.notify_all();  // the sink, when the channels ran dry
    const uint64_t mine = ++c.written;
    w.changed.wait(lock, [&] { return w.stopping.load() || c.heard + 1 >= mine; });
    if (w.stopping || !w.initialized) {
        return SCE_WAVE_ERROR_EXITED;
    }
    return samples;
}

int sceWaveAudioGetRestSample(int channel)
{
    WAVE_CHANNEL_CALL("sceWaveAudioGetRestSample", channel);
    const Channel& c = w.channels[channel];
    if (w.game) {
        // After the caller's time the channel's blocks follow each other
        // (a dry spell starts a block at its writer's time, never later).
        catchUp(w);
        const uint64_t now = sampleAt(psp::host::systemTimeUs());
        return static_cast<int>(c.end > now ? c.end - now : 0);
    }
    size_t rest = 0;
    for (const Block& b : c.queue) {
        rest += b.count() - b.played;
    }
    return static_cast<int>(rest);
}

}  // extern "C"
