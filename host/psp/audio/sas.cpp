// SAS mixer: 32 voices of SAS ADPCM data (16-byte blocks of 28 samples),
// a 12-bit pitch phase with linear interpolation, per-voice volumes and a
// saturating stereo mix. Envelopes are instant: key-on sounds at full
// level, key-off silences the voice from the next grain.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "pspcontrol/control_audio.h"
#include "psp/psp_internal.h"
#include "sce_sas.h"

namespace {

constexpr int kBlockBytes = 16;
constexpr int kBlockSamples = 28;
// Predictor weights in 64ths for the previous sample and the one before it, chosen by the high
// four bits of a block's first byte.
constexpr int kFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// Walks the ADPCM data block by block, following the block flags:
// 0x07 ends before the block, bit 0x01 ends after it, bit 0x04 marks where
// a looping voice starts again (else at the first block).
struct Decoder {
    // Points into the caller's buffer without copying it, so that memory must stay valid while the
    // voice plays.
    const uint8_t* data = nullptr;
    int size = 0;
    bool loop = false;
    int offset = 0;
    // -1 until a marked block has been decoded; looping then falls back to offset 0.
    int loopStart = -1;
    bool endAfter = false;
    bool ended = false;
    int32_t hist1 = 0;
    int32_t hist2 = 0;

    void start(const uint8_t* d, int s, bool l)
    {
        *this = Decoder{};
        data = d;
        size = s;
        loop = l;
    }

    // The next block's samples into dst; 28, or 0 (zero-filled) once ended.
    int next(int16_t* dst)
    {
        // Two tries are enough: the first may jump back to the loop start, and if that place is an
        // end as well, the voice ends instead of circling forever.
        for (int tries = 0; !ended && tries < 2; ++tries) {
            // The size test comes before the flag byte is read, which keeps the read inside the
            // data. A partial last block is dropped: with 40 bytes, only the blocks at 0 and 16
            // play.
            bool atEnd = endAfter || offset + kBlockBytes > size || data[offset + 1] == 0x07;
            if (atEnd) {
                // Cleared before jumping, or the block at the loop start would itself be taken for
                // the end. The sample history is kept across the jump.
                endAfter = false;
                if (!loop || tries > 0) {
                    ended = true;
                    break;
                }
                offset = loopStart >= 0 ? loopStart : 0;
                continue;
            }
            decode(data + offset, dst);
            // Noted before the end bit is acted on, so a block flagged 0x05 in a looping voice
            // repeats itself.
            if (data[offset + 1] & 0x04) {
                loopStart = offset;
            }
            endAfter = (data[offset + 1] & 0x01) != 0;
            offset += kBlockBytes;
            return kBlockSamples;
        }
        std::memset(dst, 0, kBlockSamples * sizeof(int16_t));
        return 0;
    }

    void decode(const uint8_t* block, int16_t* dst)
    {
        const int shift = block[0] & 0x0F;
        int filter = block[0] >> 4;
        // The header can hold values up to 15, but the table has only five rows.
        if (filter >= 5) {
            filter = 0;
        }
        const int f0 = kFilters[filter][0];
        const int f1 = kFilters[filter][1];
        for (int i = 0; i < kBlockSamples; ++i) {
            // Two samples per byte, the low half first.
            int nibble = (block[2 + i / 2] >> ((i & 1) * 4)) & 0x0F;
            // Moving the nibble to the top and shifting back down extends its sign: 0x7 gives
            // 28672 and 0xF gives -4096.
            int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(nibble) << 28) >> 16;  // nibble << 12
            // The prediction runs on the unsaturated values; only the
            // output saturates.
            int32_t s = (scaled >> shift) + (hist1 * f0 + hist2 * f1) / 64;
            hist2 = hist1;
            hist1 = s;
            dst[i] = static_cast<int16_t>(std::clamp<int32_t>(s, -32768, 32767));
        }
    }
};

// One voice's source, decoder and playing position. SetVoice can prepare new data while the old
// still sounds, since the next fields are read only at key-on.
struct Voice {
    // Set by SetVoice, taken at key-on.
    const uint8_t* nextData = nullptr;
    int nextSize = 0;
    bool nextLoop = false;

    Decoder decoder;
    // The second block is held ready because interpolation at position 27 needs sample 28. After
    // the last block it is filled with zeros, so the sound slides to silence.
    int16_t samples[2 * kBlockSamples] = {};  // the block being played and the one after it
    int valid = 0;                            // samples of the first block (28 or 0)
    int validNext = 0;
    int pos = 0;
    // Fraction of a sample in 4096ths, kept below 4096 between frames.
    uint32_t phase = 0;
    int pitch = SCE_SAS_PITCH_BASE;
    int volLeft = 0;
    int volRight = 0;
    bool playing = false;
    bool keyOff = false;

    // Needs pos to be at least 28. Position 30 becomes 2 in the block that moves to the front;
    // once the decoder has ended, valid becomes 0, which the mixers take as the end.
    void advanceBlock()
    {
        std::memcpy(samples, samples + kBlockSamples, sizeof(int16_t) * kBlockSamples);
        valid = validNext;
        validNext = decoder.next(samples + kBlockSamples);
        pos -= kBlockSamples;
    }
};

// All mixer state, guarded by mutex. endFlags has one bit per voice, set while the voice is not
// sounding, so it starts with all bits set.
struct Sas {
    std::mutex mutex;
    bool initialized = false;
    int grain = 0;
    uint32_t endFlags = 0xFFFFFFFFu;
    Voice voices[SCE_SAS_VOICE_MAX];
    int32_t accum[SCE_SAS_GRAIN_MAX * 2];
};

Sas& sas()
{
    // Never deleted, so calls made while the program shuts down still find a live mutex.
    static Sas* s = new Sas;
    return *s;
}

// Atomic because setSasPlainMix changes it without taking the mixer's mutex.
std::atomic<bool> g_plainMix{false};

// Every frame through the phase and the interpolation.
void mixPlain(Voice& v, int32_t* acc, int frames)
{
    for (int i = 0; i < frames; ++i) {
        if (v.pos >= v.valid) {
            return;
        }
        int32_t cur = v.samples[v.pos];
        int32_t next = v.samples[v.pos + 1];
        // With samples 100 and 200 and phase 2048, this gives 150.
        int32_t s = cur + (((next - cur) * static_cast<int32_t>(v.phase)) >> 12);
        acc[2 * i] += (s * v.volLeft) >> 12;
        acc[2 * i + 1] += (s * v.volRight) >> 12;
        v.phase += static_cast<uint32_t>(v.pitch);
        // Whole samples move pos and the rest stays in phase: pitch 6144 from phase 0 advances one
        // sample and leaves 2048.
        v.pos += static_cast<int>(v.phase >> 12);
        v.phase &= 0xFFF;
        // A high pitch can step over more than one block, hence the loop; it stops once no decoded
        // block is left.
        while (v.pos >= kBlockSamples && v.valid > 0) {
            v.advanceBlock();
        }
    }
}

// At the normal pitch with no phase, the output is the decoded samples:
// whole runs of a block at a time.
void mixFast(Voice& v, int32_t* acc, int frames)
{
    int i = 0;
    while (i < frames && v.pos < v.valid) {
        // Runs stop at the block's end: 64 frames from position 20 are mixed as 8, 28 and 28.
        int n = std::min(frames - i, kBlockSamples - v.pos);
        const int16_t* src = v.samples + v.pos;
        int32_t* dst = acc + 2 * i;
        const int32_t l = v.volLeft;
        const int32_t r = v.volRight;
        for (int k = 0; k < n; ++k) {
            dst[2 * k] += (src[k] * l) >> 12;
            dst[2 * k + 1] += (src[k] * r) >> 12;
        }
        i += n;
        v.pos += n;
        if (v.pos >= kBlockSamples) {
            v.advanceBlock();
        }
    }
}

bool validVoice(int voice) { return voice >= 0 && voice < SCE_SAS_VOICE_MAX; }
bool validVolume(int v) { return v >= 0 && v <= SCE_SAS_VOLUME_MAX; }

}  // namespace

namespace psp::control {

void setSasPlainMix(bool plain) { g_plainMix = plain; }

}  // namespace psp::control

using psp::host::enter;
using psp::host::hexKey;

// Shared start of the per-voice calls. It declares s, guard and v in the calling function, so the
// lock is held until that function returns. A nonzero result from enter is returned before any
// state is touched, and the init check comes before the voice check.
#define SAS_VOICE_CALL(name, voice)                                                 \
    if (int c = enter(name, hexKey(static_cast<unsigned>(voice)))) return c;      \
    Sas& s = sas();                                                                 \
    std::lock_guard<std::mutex> guard(s.mutex);                                     \
    if (!s.initialized) return SCE_SAS_ERROR_NOT_INIT;                              \
    if (!validVoice(voice)) return SCE_SAS_ERROR_INVALID_VOICE;                     \
    Voice& v = s.voices[voice];                                                     \
    (void)v

extern "C" {

int sceSasInitWithGrain(int grain)
{
    if (int c = enter("sceSasInitWithGrain")) return c;
    Sas& s = sas();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.initialized) return SCE_SAS_ERROR_ALREADY_INIT;
    // Grains are multiples of 64 frames, so 128 passes and 100 is refused.
    if (grain < 64 || grain > SCE_SAS_GRAIN_MAX || grain % 64 != 0) return SCE_SAS_ERROR_INVALID_GRAIN;
    for (Voice& v : s.voices) {
        v = Voice{};
    }
    s.grain = grain;
    s.endFlags = 0xFFFFFFFFu;
    s.initialized = true;
    return 0;
}

int sceSasExit(void)
{
    if (int c = enter("sceSasExit")) return c;
    Sas& s = sas();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.initialized) return SCE_SAS_ERROR_NOT_INIT;
    s.initialized = false;
    for (Voice& v : s.voices) {
        v = Voice{};
    }
    return 0;
}

int sceSasSetEffectType(int type)
{
    if (int c = enter("sceSasSetEffectType")) return c;
    Sas& s = sas();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.initialized) return SCE_SAS_ERROR_NOT_INIT;
    // The type is range-checked but not stored, so it has no influence on the mix.
    return type >= -1 && type <= 6 ? 0 : SCE_SAS_ERROR_INVALID_EFFECT;
}

int sceSasSetPitch(int voice, int pitch)
{
    SAS_VOICE_CALL("sceSasSetPitch", voice);
    if (pitch < SCE_SAS_PITCH_MIN || pitch > SCE_SAS_PITCH_MAX) return SCE_SAS_ERROR_INVALID_PITCH;
    v.pitch = pitch;
    return 0;
}

int sceSasSetSL(int voice, int /*level*/)
{
    SAS_VOICE_CALL("sceSasSetSL", voice);
    return 0;
}

int sceSasSetADSRmode(int voice, int /*flag*/, int /*attack*/, int /*decay*/, int /*sustain*/, int /*release*/)
{
    SAS_VOICE_CALL("sceSasSetADSRmode", voice);
    return 0;
}

int sceSasSetADSR(int voice, int /*flag*/, int /*attack*/, int /*decay*/, int /*sustain*/, int /*release*/)
{
    SAS_VOICE_CALL("sceSasSetADSR", voice);
    return 0;
}

// Keeps the pointer, not a copy, and leaves a playing voice alone until sceSasSetKeyOn.
int sceSasSetVoice(int voice, const void* adpcm, int size, int loop)
{
    SAS_VOICE_CALL("sceSasSetVoice", voice);
    if (adpcm == nullptr) return SCE_SAS_ERROR_INVALID_ADDRESS;
    if (size < kBlockBytes) return SCE_SAS_ERROR_INVALID_SIZE;
    if (loop != SCE_SAS_LOOP_DISABLE && loop != SCE_SAS_LOOP_ENABLE) return SCE_SAS_ERROR_INVALID_LOOP;
    v.nextData = static_cast<const uint8_t*>(adpcm);
    v.nextSize = size;
    v.nextLoop = loop != 0;
    return 0;
}

int sceSasSetVolume(int voice, int left, int right, int effectLeft, int effectRight)
{
    SAS_VOICE_CALL("sceSasSetVolume", voice);
    // The effect volumes must be in range too, although only left and right are stored and used.
    if (!validVolume(left) || !validVolume(right) || !validVolume(effectLeft) || !validVolume(effectRight)) {
        return SCE_SAS_ERROR_INVALID_VOLUME;
    }
    v.volLeft = left;
    v.volRight = right;
    return 0;
}

int sceSasSetKeyOn(int voice)
{
    SAS_VOICE_CALL("sceSasSetKeyOn", voice);
    if (v.nextData == nullptr) return SCE_SAS_ERROR_INVALID_ADDRESS;
    v.decoder.start(v.nextData, v.nextSize, v.nextLoop);
    // Both blocks are decoded now, as the mixers expect the current one and its successor to be
    // ready. Data that ends at once gives valid 0, and the next sceSasCore marks the voice as
    // ended.
    v.valid = v.decoder.next(v.samples);
    v.validNext = v.decoder.next(v.samples + kBlockSamples);
    v.pos = 0;
    v.phase = 0;
    v.playing = true;
    // Cancels a key-off that no grain has processed yet, so the restarted voice is not cut.
    v.keyOff = false;
    s.endFlags &= ~(1u << voice);
    return 0;
}

int sceSasSetKeyOff(int voice)
{
    SAS_VOICE_CALL("sceSasSetKeyOff", voice);
    // Only leaves a request; sceSasCore silences the voice and sets its end flag on the next
    // grain.
    if (v.playing) {
        v.keyOff = true;
    }
    return 0;
}

// Renders one grain and overwrites out with interleaved left and right samples: a grain of 256
// frames fills 1024 bytes.
int sceSasCore(void* out)
{
    if (int c = enter("sceSasCore")) return c;
    Sas& s = sas();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.initialized) return SCE_SAS_ERROR_NOT_INIT;
    if (out == nullptr || reinterpret_cast<uintptr_t>(out) % 64 != 0) return SCE_SAS_ERROR_ALIGNMENT;
    const int frames = s.grain;
    std::memset(s.accum, 0, sizeof(int32_t) * 2 * static_cast<size_t>(frames));
    // Read once, so all voices in a grain go through the same choice of path.
    const bool plain = g_plainMix;
    for (int n = 0; n < SCE_SAS_VOICE_MAX; ++n) {
        Voice& v = s.voices[n];
        if (!v.playing) {
            continue;
        }
        if (!v.keyOff) {
            // A voice back at the base pitch with a leftover fraction stays on mixPlain, since
            // each step of one whole sample preserves that fraction.
            if (!plain && v.pitch == SCE_SAS_PITCH_BASE && v.phase == 0) {
                mixFast(v, s.accum, frames);
            } else {
                mixPlain(v, s.accum, frames);
            }
        }
        // Also catches a voice that ran out during this grain, so its flag is visible as soon as
        // this call returns.
        if (v.keyOff || v.pos >= v.valid) {
            v.playing = false;
            v.keyOff = false;
            s.endFlags |= 1u << n;
        }
    }
    int16_t* dst = static_cast<int16_t*>(out);
    for (int i = 0; i < frames * 2; ++i) {
        // Clamped only after all voices are summed: 30000 + 30000 - 32000 gives 28000, while
        // clamping at each step would give 767.
        dst[i] = static_cast<int16_t>(std::clamp<int32_t>(s.accum[i], -32768, 32767));
    }
    return 0;
}

unsigned int sceSasGetEndFlag(void)
{
    // The result carries flags, not an error code, so a nonzero result from enter is reported as
    // no flags set.
    if (enter("sceSasGetEndFlag") != 0) return 0;
    Sas& s = sas();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.endFlags;
}

}  // extern "C"
