/*
 * Streams one ATRAC track from a file to the wave channel on a thread of its own. at3_bgm_play has
 * init_atrac3plus open the file and give the codec its first data, then play_atrac3plus decodes,
 * refills and outputs until an end request, the end of the data or a decode error, and release_arg
 * gives back the file and the codec id. The thread and at3_bgm_play_end share gPlayArg. Its end
 * flag outlives a track, so resetEndFlag has to run before the next one starts.
 */
#include "psp/music/at3_bgm.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "psp/PspTarnelLog.h"
#include "psp/PspUmdManager.h"
#include "psp/music/PspBackgroundMusicController.h"
#include "psp/music/StrFile.h"
#include "psp_host.h"
#include "sce_atrac.h"
#include "sce_errors.h"
#include "sce_io.h"
#include "sce_kernel.h"
#include "sce_wave.h"

namespace vantor {

namespace {

constexpr int kChannel = 1;
constexpr int kFirstRead = 131072;
constexpr int kBlock = 1024;
constexpr int kCompactAt = 6144;
// Compaction keeps the decoded count below 6144 before each decode, so at least 2048 frames of
// room remain: 6143 + 2048 = 8191.
constexpr int kOutputFrames = 8191;

struct PlayArg {
    int atracId = -1;
    StrFile file{-1, {0}};
    std::atomic<int> endFlag{0};  // 0 run, -1 end, 0x100 fade-out asked
    std::atomic<SceUInt64> endAt{0};  // the system time of the end request
    int readPos = 0;
};

PlayArg gPlayArg;
unsigned char aucReadBuf[kFirstRead + 2];
short outputBuf[kOutputFrames * 2];

unsigned hex(int code) { return static_cast<unsigned>(code); }

// How long n samples play.
SceUInt blockMicros(int n) { return static_cast<SceUInt>(n * 1000000LL / 44100); }

// The thread's time has reached the end request. (A thread that lags
// behind game time, after opening the codec library, reaches it later.)
bool endReached()
{
    return gPlayArg.endFlag < 0 && sceKernelGetSystemTimeWide() >= gPlayArg.endAt;
}

// In game time, what the game does at the thread's time is done first (a
// stop, the volumes), once a time; at once in real time.
void settle(SceUInt64& settled)
{
    const SceUInt64 now = sceKernelGetSystemTimeWide();
    if (now != settled) {
        pspHostWaitInstantDone();
        settled = now;
    }
}

int write(SceBGMArg* arg, const short* samples)
{
    int left = 0;
    int right = 0;
    // The volumes are looked up again for each block, so a change is heard from the next block
    // written.
    arg->volumesAt(sceKernelGetSystemTimeWide(), left, right);
    return sceWaveAudioWriteBlocking(kChannel, left, right, samples);
}

int remainFrames(int id)
{
    int remain = 0;
    if (sceAtracGetRemainFrame(id, &remain) < 0) {
        // The play loop takes -2, like -1, as "no refill wanted", so a failed query starts no
        // read.
        return -2;
    }
    return remain;
}

}  // namespace

int at3_bgm_play(SceSize /*argumentSize*/, void* argument)
{
    // The thread's argument block holds a pointer to the SceBGMArg, not the struct itself, hence
    // the double indirection.
    SceBGMArg* arg = *static_cast<SceBGMArg**>(argument);
    PspUmdManager::getInstance()->setCwdForThisThread();
    // The result can be ignored: after a failure the codec id is still -1, play_atrac3plus returns
    // at once, and the callback and the event below still run.
    init_atrac3plus(arg->path);
    play_atrac3plus(arg);
    // The controller learns of the end before anyone waiting on the event
    // can start the next track.
    PspBackgroundMusicController::getInstance().endOfThreadCallback();
    arg->endEvent->signalEvent(1);
    sceKernelExitThread(0);
    return 0;
}

int init_atrac3plus(const char* path)
{
    // Both handles are marked empty first, so release_arg on a failure path gives back only what
    // this start obtained.
    gPlayArg.atracId = -1;
    gPlayArg.file.fd = -1;
    const int opened = strFileOpen(&gPlayArg.file, path, SCE_O_RDONLY);
    if (opened != 0) {
        if (opened != SCE_ERROR_ERRNO_ENOENT) {  // a missing file was told already
            TN_LOG_ERROR("cannot open %s\n", path);
        }
        release_arg();
        return -1;
    }
    int bytes = strFileRead(&gPlayArg.file, aucReadBuf, kFirstRead);
    if (bytes < 0) {
        TN_LOG_ERROR("cannot read %s (error code 0x%X)\n", path, hex(bytes));
        release_arg();
        return bytes;
    }
    // readPos follows the file position, so the play loop can tell whether the next refill needs a
    // seek.
    gPlayArg.readPos = bytes;
    int id = sceAtracSetDataAndGetID(aucReadBuf, static_cast<SceSize>(bytes));
    if (id < 0) {
        TN_LOG_ERROR("cannot get ATRAC ID (error code 0x%X)\n", hex(id));
        release_arg();
        return id;
    }
    gPlayArg.atracId = id;
    sceAtracSetLoopNum(id, -1);
    return 0;
}

void play_atrac3plus(SceBGMArg* arg)
{
    const int id = gPlayArg.atracId;
    if (id < 0) {
        release_arg();  // the start failed, and said why
        return;
    }
    int written = 0;
    int decoded = 0;
    bool pending = false;
    bool endRequested = false;
    bool readRefused = false;  // logged once until a read succeeds again
    // The largest value differs from a real system time, so the first settle does wait.
    SceUInt64 settled = ~SceUInt64(0);
    // Refills begin once half of the first fill is used up: 120 frames at the start give a
    // threshold of 60. A negative answer from remainFrames gives 1.
    const int threshold = std::max(remainFrames(id) / 2, 1);
    sceWaveAudioSetSample(kChannel, kBlock);

    int end = 0;
    do {
        int samples = 0;
        int remain = 0;
        bool fed = false;
        // New frames go behind those already decoded; a stereo frame takes two shorts, hence the
        // factor 2. SCE_ATRAC_ERROR_NEED_DATA does not end the loop, because the refill further
        // down can cure it.
        int result = sceAtracDecodeData(id, outputBuf + decoded * 2, &samples, &end, &remain);
        if (result < 0 && result != SCE_ATRAC_ERROR_NEED_DATA) {
            int internal = 0;
            sceAtracGetInternalErrorInfo(id, &internal);
            TN_LOG_ERROR("decode err 0x%x (%d)\n", hex(result), internal);
            break;
        }
        if (!pending) {
            int frames = remainFrames(id);
            if (frames <= threshold && frames != -1 && frames != -2) {
                unsigned char* writePointer = nullptr;
                SceSize writable = 0;
                SceSize offset = 0;
                sceAtracGetStreamDataInfo(id, &writePointer, &writable, &offset);
                writable = std::min<SceSize>(writable, kFirstRead);
                // A refill that continues the last one needs no seek. The codec asks for another
                // offset when the track loops back.
                if (gPlayArg.readPos != static_cast<int>(offset)) {
                    strFileLseek(&gPlayArg.file, offset, SCE_SEEK_SET);
                    gPlayArg.readPos = static_cast<int>(offset);
                }
                int started = strFileReadAsync(&gPlayArg.file, writePointer, writable);
                if (started >= 0) {
                    pending = true;
                } else if (!readRefused) {
                    readRefused = true;
                    TN_LOG_ERROR("error in strFileReadAsync (error code 0x%X)\n", hex(started));
                }
            }
        }
        decoded += samples;
        if (decoded - written >= kBlock) {
            // The block is cut down to a multiple of 64 frames. With 2100 waiting, 2048 are
            // written and 52 stay for a later pass.
            int n = (decoded - written) & ~63;
            sceWaveAudioSetSample(kChannel, n);
            settle(settled);
            if (write(arg, outputBuf + written * 2) < 0) {
                // No output to pace the thread: wait as long as the block lasts.
                sceKernelDelayThread(blockMicros(n));
            }
            written += n;
        }
        // Every pass, written or not: a starved decoder writes nothing.
        settle(settled);
        if (endReached()) {
            endRequested = true;
            break;
        }
        // The unwritten rest moves to the front of the buffer. It is shorter than one block, since
        // a longer rest was written just above, so the next decode has room again.
        if (decoded >= kCompactAt) {
            std::memmove(outputBuf, outputBuf + written * 2, sizeof(short) * 2 * static_cast<size_t>(decoded - written));
            decoded -= written;
            written = 0;
        }
        if (pending) {
            SceInt64 bytes = 0;
            // With no frames left the decoder cannot go on, so the thread waits for the read.
            // Otherwise it only polls, and output continues while the read runs.
            bool done = remainFrames(id) == 0 ? strFileWaitAsync(&gPlayArg.file, &bytes) >= 0
                                              : strFilePollAsync(&gPlayArg.file, &bytes) == 0;
            if (done) {
                if (bytes < 0) {
                    if (!readRefused) {
                        readRefused = true;
                        TN_LOG_ERROR("error in strFileWaitAsync|strFilePollAsync (error code 0x%X)\n",
                                     hex(static_cast<int>(bytes)));
                    }
                } else {
                    // The codec is told of the bytes only after they have arrived in its buffer,
                    // and readPos advances by the same amount.
                    sceAtracAddStreamData(id, static_cast<SceSize>(bytes));
                    gPlayArg.readPos += static_cast<int>(bytes);
                    readRefused = false;
                    fed = true;
                }
                // A failed read is cleared as well, so the next pass can ask for the data again.
                pending = false;
            }
        }
        // A read under way or data just added lets the loop go on at once. Without either, one
        // block of 1024 frames is waited out, 23219 microseconds.
        if (samples == 0 && end == 0 && !pending && !fed) {
            // Starved (the refill was refused): try again a block later.
            sceKernelDelayThread(blockMicros(kBlock));
        }
        sceKernelCheckThreadStack();
    } while (end == 0);

    if (pending) {
        // The read still writes into aucReadBuf through the open file, so it must finish before
        // release_arg closes that file.
        SceInt64 bytes = 0;
        strFileWaitAsync(&gPlayArg.file, &bytes);
    }
    // After an end request the rest is dropped. Otherwise a rest of 300 frames is followed by 724
    // frames of silence to fill the block of 1024.
    if (!endRequested && decoded > written) {
        // The last block: what was decoded, then silence.
        std::memset(outputBuf + decoded * 2, 0,
                    sizeof(short) * 2 * static_cast<size_t>(std::max(written + kBlock - decoded, 0)));
        sceWaveAudioSetSample(kChannel, kBlock);
        settle(settled);
        write(arg, outputBuf + written * 2);
    }
    // The samples already handed over are played out before the thread reports its end.
    while (sceWaveAudioGetRestSample(kChannel) > 0) {
        sceKernelDelayThread(1000);
    }
    release_arg();
}

void release_arg()
{
    // strFileClose sets the file handle back to -1 and the codec id is reset below, so a second
    // call finds nothing to release.
    if (gPlayArg.file.fd >= 0) {
        int result = strFileClose(&gPlayArg.file);
        if (result < 0) {
            TN_LOG_WARNING("error in strFileClose (error code = 0x%X)\n", hex(result));
        }
    }
    if (gPlayArg.atracId >= 0) {
        int result = sceAtracReleaseAtracID(gPlayArg.atracId);
        if (result < 0) {
            TN_LOG_WARNING("error in release ATRAC ID (error code = 0x%X)\n", hex(result));
        }
        gPlayArg.atracId = -1;
    }
}

int at3_bgm_play_end(int mode)
{
    // This comes first so that a thread held in a disc retry returns to its loop and can see the
    // flag.
    strFileRetryReadBreak();
    if (mode == 0) {
        if (gPlayArg.endFlag >= 0) {  // the first request stands
            // The time is stored before the flag, because endReached reads it as soon as it sees a
            // negative flag.
            gPlayArg.endAt = sceKernelGetSystemTimeWide();
        }
        gPlayArg.endFlag = -1;
    } else {
        gPlayArg.endFlag = 0x100;
        TN_LOG_ERROR("fadeout is no more supported");
    }
    return 0;
}

// Without this call the -1 of the last end request would stop the next track on its first pass.
void resetEndFlag() { gPlayArg.endFlag = 0; }

}  // namespace vantor
