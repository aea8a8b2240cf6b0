// The full-screen movie player: set-up on the locked volatile memory, the
// play loop, tear-down in reverse.
#include "psp/video/VantorPyVideoPsp.h"

#include <cmath>
#include <cstdint>
#include <mutex>

#include "psp/CallbackHandler.h"
#include "psp/PspModuleManager.h"
#include "psp/PspTarnelLog.h"
#include "psp/PspUmdManager.h"
#include "psp/PspVolatileMemManager.h"
#include "psp_host.h"
#include "sce_ctrl.h"
#include "sce_display.h"
#include "sce_io.h"
#include "sce_kernel.h"

namespace vantor {

std::atomic<float> videoVolume{1.0f};

void playVideo(const char* path, bool loop) { pspPlayFullscreenVideo(path, loop); }
void setVideoVolume(float volume) { pspSetVideoVolume(volume); }
float getVideoVolume() { return pspGetVideoVolume(); }

void pspSetVideoVolume(float volume)
{
    // NaN fails both comparisons below and would be stored unchanged.
    if (std::isnan(volume)) {
        volume = 0.0f;  // no level can be made of it
    }
    // Keeps the level within 0 to 1: 1.7 is stored as 1 and -0.2 as 0.
    videoVolume = volume > 1.0f ? 1.0f : volume < 0.0f ? 0.0f : volume;
}

float pspGetVideoVolume() { return videoVolume; }

// The block comes from the volatile memory that pspPlayFullscreenVideo locks, so it must go back
// through freeForVideo before the unlock.
void* mallocForVideo(unsigned int size) { return PspVolatileMemManager::getInstance()->alloc(size); }

void* memalignForVideo(int alignment, unsigned int size)
{
    return PspVolatileMemManager::getInstance()->allocAligned(alignment, size);
}

void freeForVideo(void* pointer)
{
    // Lets the Movie destructor pass pointers that were never allocated.
    if (pointer != nullptr) {
        PspVolatileMemManager::getInstance()->release(pointer);
    }
}

// Only raises the flag: playMovie polls it and leaves by its normal way out, so nothing is torn
// down inside the callback.
void videoCancelCallback(void*) { pspvideo::g_cancelVideoFlag = true; }

namespace {

std::mutex turnMutex;
SceUID turnSema = -1;

// The player's turn: a kernel semaphore, made on first use, that a movie
// holds from its start until its call returns.
SceUID movieTurn()
{
    // Without the mutex, two first callers could each make a semaphore and then play at the same
    // time.
    std::lock_guard<std::mutex> guard(turnMutex);
    // After a failure the negative code stays here, so the next movie tries again.
    if (turnSema < 0) {
        turnSema = sceKernelCreateSema("VideoPlayerTurn", 0, 1, 1, nullptr);
    }
    return turnSema;
}

// The calling thread counts for game time while it plays, as the engine
// thread does, also when it is a script's thread: time stands still while
// it sets up and decodes, so the movie's pictures and sound keep their game
// time however slow the machine.
struct CountedThread {
    // A local object pairs the two calls on each return path; copying is forbidden because a copy
    // would end the count twice.
    CountedThread() { pspHostCountThread(1); }
    ~CountedThread() { pspHostCountThread(0); }
    CountedThread(const CountedThread&) = delete;
    CountedThread& operator=(const CountedThread&) = delete;
};

}  // namespace

// Blocks until the movie is over. The steps nest: the turn is held around the memory lock, and the
// lock around the movie, whose destructor has returned its blocks by the time of the unlock.
void pspPlayFullscreenVideo(const char* path, bool loop)
{
    const CountedThread counted;
    // The player's state is one: a call on another thread meanwhile waits
    // here for this one to return. A kernel wait, so game time moves on.
    const SceUID turn = movieTurn();
    if (turn < 0) {
        TN_LOG_AS_("doPlayVideo", 0, "TARNEL ERROR: ", "fatal error : sceKernelCreateSema() 0x%x\n",
                   static_cast<unsigned>(turn));
        return;
    }
    const int waited = sceKernelWaitSema(turn, 1, nullptr);
    if (waited < 0) {
        TN_LOG_AS_("doPlayVideo", 0, "TARNEL ERROR: ", "fatal error : sceKernelWaitSema() 0x%x\n",
                   static_cast<unsigned>(waited));
        return;
    }
    // Cleared once the turn is held, since earlier it could wipe out the cancel of a movie still
    // playing, and before the lock, so that a cancel arriving as soon as the callback is
    // registered is kept.
    pspvideo::g_cancelVideoFlag = false;
    PspVolatileMemManager::getInstance()->lock(videoCancelCallback, nullptr);
    doPlayVideo(path, loop);
    PspVolatileMemManager::getInstance()->unlock();
    // After a cancel the caller gets control back when power has resumed and the disc is readable.
    // The turn is still held, so a waiting movie does not start before that either.
    if (pspvideo::g_cancelVideoFlag) {
        CallbackHandler::getInstance()->waitPowerResume();
        PspUmdManager::getInstance()->waitForDriveState(PspUmdManager::DRIVE_STATE_READABLE);
    }
    sceKernelSignalSema(turn, 1);
}

namespace {

using namespace pspvideo;

// 240 packets of 2048 bytes make 491520 bytes of stream.
constexpr int kRingPackets = 240;
constexpr int kPacketSize = 2048;
constexpr int kFrameWidth = 512;
// 512 x 272 pixels of 4 bytes: 557056 bytes.
constexpr int kFrameBytes = 0x88000;
constexpr int kDisplaySlots = 4;
constexpr int kSoundSlots = 5;
constexpr int kSyncSlots = 6;

// Everything one movie set up, undone in reverse by the destructor.
struct Movie {
    StrFile file = {-1, ""};
    // This flag and those below are set after their step succeeded, so the destructor undoes just
    // what was done, wherever setUp stopped.
    bool assigned = false;
    bool modulesLoaded = false;
    bool mpegInitialised = false;
    int ringSize = 0;
    int workSize = 0;
    void* ringArea = nullptr;
    void* workArea = nullptr;
    SceMpegRingbuffer ring = {};
    bool ringBuilt = false;
    SceMpeg mpeg = {};
    bool created = false;
    SceMpegStream* videoStream = nullptr;
    SceMpegStream* audioStream = nullptr;
    void* avcEsBuffer = nullptr;
    SceMpegAu videoAu = {};
    SceMpegAu audioAu = {};
    int audioEsSize = 0;
    int audioOutputSize = 0;
    void* audioEsBuffer = nullptr;
    t_mpegStreamData* streamData = nullptr;
    t_displayBuffer display = {};
    bool displayMade = false;
    t_soundBuffer sound;
    bool soundMade = false;
    t_avSyncControl avsync = {};
    bool avsyncMade = false;
    // Holds the address of avsync, which is what the sound thread receives; the Movie must stay in
    // place until that thread has ended.
    t_avSyncControl* avsyncAddress = nullptr;
    bool threadStarted = false;
    int streamSize = 0;
    int streamOffset = 0;

    // The sound thread goes first, because it works on avsync and the buffers deleted next. Its
    // wait relies on soundbuf_setDemuxEnd, which each way out of playMovie has called by then. A
    // failed setUp never started the thread, as the start is its last step.
    ~Movie()
    {
        if (soundThread >= 0) {
            if (threadStarted) {
                sceKernelWaitThreadEnd(soundThread, nullptr);
            }
            sceKernelDeleteThread(soundThread);
            soundThread = -1;
        }
        if (avsyncMade) avsync_delete(&avsync);
        if (soundMade) soundbuf_delete(&sound);
        if (displayMade) dispbuf_delete(&display);
        freeForVideo(streamData);
        freeForVideo(audioEsBuffer);
        // This buffer and the two streams belong to the decoder handle, so they are given back
        // before sceMpegDelete.
        if (avcEsBuffer != nullptr) sceMpegFreeAvcEsBuf(&mpeg, avcEsBuffer);
        if (videoStream != nullptr) sceMpegUnRegistStream(&mpeg, videoStream);
        if (audioStream != nullptr) sceMpegUnRegistStream(&mpeg, audioStream);
        strFileClose(&file);
        // The decoder works in workArea and the ring in ringArea, so both are taken down before
        // their memory is freed.
        if (created) sceMpegDelete(&mpeg);
        if (ringBuilt) sceMpegRingbufferDestruct(&ring);
        freeForVideo(workArea);
        freeForVideo(ringArea);
        if (mpegInitialised) sceMpegFinish();
        // The modules provide the sceMpeg calls above and can go only after sceMpegFinish; they
        // are unloaded in the reverse order of loading.
        if (modulesLoaded) {
            PspModulesManager::getInstance()->avUnload(PspModulesManager::AV_MODULE_MPEG);
            PspModulesManager::getInstance()->avUnload(PspModulesManager::AV_MODULE_AVCODEC);
        }
        if (assigned) strFileUnassign(&file);
    }

    // Steps 2 to 17 of a movie's start; false after a logged failure.
    bool setUp(const char* path, bool loop);
};

// The set-up's lines are the player's: logged under doPlayVideo.
bool failed(const char* message)
{
    TN_LOG_AS_("doPlayVideo", 0, "TARNEL ERROR: ", "%s", message);
    return false;
}

bool failedWith(const char* format, int code)
{
    TN_LOG_AS_("doPlayVideo", 0, "TARNEL ERROR: ", format, static_cast<unsigned>(code));
    return false;
}

// A failed step just returns false, and the Movie destructor undoes the earlier ones. The order
// matters: most steps use a handle, size or buffer from a step before.
bool Movie::setUp(const char* path, bool loop)
{
    if (strFileAssign(&file, path) != 0) return failed("fatal error : strFileAssign()\n");
    assigned = true;
    PspModulesManager::getInstance()->avLoad(PspModulesManager::AV_MODULE_AVCODEC);
    PspModulesManager::getInstance()->avLoad(PspModulesManager::AV_MODULE_MPEG);
    modulesLoaded = true;
    int result = sceMpegInit();
    if (result != 0) return failedWith("fatal error : sceMpegInit() 0x%x\n", result);
    mpegInitialised = true;
    ringSize = sceMpegRingbufferQueryMemSize(kRingPackets);
    if (ringSize < 0) return failedWith("fatal error : sceMpegRingbufferQueryMemSize 0x%x\n", ringSize);
    workSize = sceMpegQueryMemSize(0);
    if (workSize < 0) return failedWith("fatal error : sceMpegQueryMemSize 0x%x\n", workSize);
    ringArea = mallocForVideo(unsigned(ringSize));
    if (ringArea == nullptr) return failed("fatal error : malloc pPSPStream\n");
    workArea = mallocForVideo(unsigned(workSize));
    if (workArea == nullptr) return failed("fatal error : malloc pWorkBuf\n;");
    // The ring keeps the address of file for ringbufferCallBack. The file may still be closed
    // here, because packets are first put in playMovie.
    result = sceMpegRingbufferConstruct(&ring, kRingPackets, ringArea, ringSize, ringbufferCallBack, &file);
    if (result != 0) return failedWith("fatal error : sceMpegRingbufferConstruct() 0x%x\n", result);
    ringBuilt = true;
    result = sceMpegCreate(&mpeg, workArea, workSize, &ring, kFrameWidth, 0, 0);
    if (result != 0) return failedWith("fatal error : sceMpegCreate() 0x%x\n", result);
    created = true;
    if (strFileOpen(&file, path, SCE_O_RDONLY) != 0) return failed("fatal error : strFileOpen()\n");
    // Needs both the decoder handle and the open file; it gives the length playMovie feeds and the
    // offset where the packets begin.
    if (readHeader(&mpeg, &file, &streamSize, &streamOffset) != 0) return failed("fatal error : readHeader\n");
    videoStream = sceMpegRegistStream(&mpeg, SCE_MPEG_STREAM_AVC, 0);
    if (videoStream == nullptr) return failed("fatal error : sceMpegRegistStream() AVC\n");
    audioStream = sceMpegRegistStream(&mpeg, SCE_MPEG_STREAM_ATRAC, 0);
    if (audioStream == nullptr) return failed("fatal error : sceMpegRegistStream() ATRAC\n");
    avcEsBuffer = sceMpegMallocAvcEsBuf(&mpeg);
    if (avcEsBuffer == nullptr) return failed("fatal error : sceMpegMallocAvcEsBuf()\n");
    result = sceMpegInitAu(&mpeg, avcEsBuffer, &videoAu);
    if (result != 0) return failedWith("fatal error : sceMpegInitAu() AVC 0x%x\n", result);
    // Gives two sizes: one for the encoded sound unit's buffer, and one for each slot of the sound
    // buffer made below.
    result = sceMpegQueryAtracEsSize(&mpeg, &audioEsSize, &audioOutputSize);
    if (result != 0) return failedWith("fatal error : sceMpegQueryAtracEsSize() 0x%x\n", result);
    // 64 bytes is a line of the PSP's data cache, so the buffer shares its first line with no
    // other data.
    audioEsBuffer = memalignForVideo(64, unsigned(audioEsSize));
    if (audioEsBuffer == nullptr) return failed("fatal error : memalign audioEsSize\n");
    result = sceMpegInitAu(&mpeg, audioEsBuffer, &audioAu);
    if (result != 0) return failedWith("fatal error : sceMpegInitAu() 0x%x\n", result);
    sceCtrlSetSamplingMode(1);
    streamData = static_cast<t_mpegStreamData*>(
        memalignForVideo(alignof(t_mpegStreamData), sizeof(t_mpegStreamData)));
    if (streamData == nullptr) return failed("fatal error : malloc streamData\n");
    decode_setStreamData(streamData, videoStream, &videoAu, audioStream, &audioAu);
    if (dispbuf_create(&display, kFrameBytes, kDisplaySlots) != 0) return failed("fatal error : dispbuf_create()\n");
    displayMade = true;
    if (soundbuf_create(&sound, audioOutputSize, kSoundSlots) != 0) return failed("fatal error soundbuf_create()\n");
    soundMade = true;
    if (avsync_create(&avsync, &display, &sound, kSyncSlots) != 0) return failed("fatal error avsync_create()\n");
    avsyncMade = true;
    // A lower number means a higher priority on the PSP: the sound thread at 0x3d goes ahead of
    // this one at 0x3f, so long decoding does not hold up the sound.
    sceKernelChangeThreadPriority(sceKernelGetThreadId(), 0x3f);
    soundThread = sceKernelCreateThread("soundThread", soundbuf_func, 0x3d, 0x1000, 0, nullptr);
    playInfo = 0;
    // readHeader left the file at 0. Without this seek the first put would feed the header to the
    // ring as packets.
    if (strFileLseek(&file, streamOffset, SCE_SEEK_SET) < 0) return failed("fatal error : strFileLseek()\n");
    // The buffers and the clock are reset before the sound thread starts, since it uses them from
    // its first moment.
    dispbuf_reset(&display);
    soundbuf_reset(&sound);
    avsync_reset(&avsync);
    avsyncAddress = &avsync;
    if (soundThread >= 0) {
        threadStarted = sceKernelStartThread(soundThread, sizeof avsyncAddress, &avsyncAddress) >= 0;
    }
    TN_LOG_AS_("doPlayVideo", 1, "", "Memory consumed by video: %d", ringSize + workSize + audioEsSize);
    TN_LOG_AS_("doPlayVideo", 1, "", "Playing video %s (loop = %d)", path, loop ? 1 : 0);
    return true;
}

// Set when the read callback met the end of the file before the header's
// size, so the player stops waiting for bytes that will never come.
bool g_inputEnded = false;

}  // namespace

void doPlayVideo(const char* path, bool loop)
{
    audioFlag = 1;
    TN_LOG(1, "Preparing to play video %s (loop = %d)", path, loop ? 1 : 0);
    // The flag outlives a movie; left set, it would make the next one end after its first put.
    g_inputEnded = false;
    Movie movie;
    if (!movie.setUp(path, loop)) {
        return;
    }
    // Negative is a failure, 0 a movie played to its end and 1 a stop. playInfo is 10 only for a
    // stop by button, which tells it from a suspend or a quit.
    int result = playMovie(&movie.mpeg, &movie.ring, movie.streamData, &movie.avsync, movie.streamSize);
    if (result < 0) {
        TN_LOG_ERROR("fatal error: playMovie()\n");
    } else if (result > 0 && playInfo == 10) {
        TN_LOG(1, "abort playMovie()\n");
    }
}

}  // namespace vantor

namespace pspvideo {

// Atomic, because the cancel callback raises it while the play loop reads it.
std::atomic<bool> g_cancelVideoFlag{false};
int audioFlag = 0;
int playInfo = 0;
// Negative while there is no sound thread; the Movie destructor relies on this.
SceUID soundThread = -1;

// Reads the stream's size and offset from the first 2048 bytes and leaves the file at its start.
// Both results count only when 0 is returned.
int readHeader(SceMpeg* mpeg, StrFile* file, int* streamSize, int* streamOffset)
{
    alignas(64) unsigned char header[2048];
    strFileLseek(file, 0, SCE_SEEK_SET);
    int read = strFileRead(file, header, sizeof header);
    // The cast keeps the comparison signed; against an unsigned size, a negative error code would
    // look like a huge, complete read.
    if (read < static_cast<int>(sizeof header)) {
        TN_LOG_ERROR("fatal error : strFileRead() 0x%x\n", static_cast<unsigned>(read));
        return -1;
    }
    if (sceMpegQueryStreamOffset(mpeg, header, streamOffset) != 0) {
        TN_LOG_ERROR("fatal error : sceMpegQueryStreamOffset()\n");
        return -1;
    }
    if (sceMpegQueryStreamSize(header, streamSize) != 0) {
        TN_LOG_ERROR("fatal error : sceMpegQueryStreamSize()\n");
        return -1;
    }
    if (strFileLseek(file, 0, SCE_SEEK_SET) < 0) {
        TN_LOG_ERROR("fatal error : strFileLseek()\n");
        return -1;
    }
    return 0;
}

// Called from sceMpegRingbufferPut to fill data; returns the number of whole packets. With 5000
// bytes left of 3 packets asked for, 5000 % 2048 is 904, so the input is marked as ended and 2 is
// returned.
int ringbufferCallBack(void* data, int packets, void* file)
{
    int read = strFileReadNoRetry(static_cast<StrFile*>(file), data, unsigned(packets) * 2048u);
    if (vantor::CallbackHandler::getInstance()->needsReboot()) {
        return -1;
    }
    // These two codes mean no packets this time, not a failure: the put adds nothing and playMovie
    // asks again on a later pass.
    if (static_cast<unsigned>(read) == 0x80210001 || static_cast<unsigned>(read) == 0x80210003) {
        return 0;
    }
    if (read < 0) {
        return -1;
    }
    if (read == 0 || read % 2048 != 0) {
        // The end of the file: whole packets count, a partial one is lost.
        if (!vantor::g_inputEnded) {
            TN_LOG(1, "video: the file ends here (%d bytes of a partial packet dropped)", read % 2048);
        }
        vantor::g_inputEnded = true;
    }
    return read / 2048;
}

namespace {

// Decoding lasts until the ring is empty with nothing left to put; the next mode draws the last
// pictures out of the decoder; the last one waits until they have been shown.
enum Mode { MODE_DECODE, MODE_DECODE_END, MODE_TERM };

constexpr unsigned kSkipButtons = SCE_CTRL_START | SCE_CTRL_SELECT | SCE_CTRL_CROSS;
// What a movie stopped by a skip, a suspend or a quit returns: not a failure,
// whatever the last decode gave.
constexpr int kStopped = 1;

}  // namespace

// Each pass feeds the ring, decodes, then waits for the next vertical blank and shows a picture.
// The first passes skip the showing and just fill the buffers, so that playback starts with a
// reserve.
int playMovie(SceMpeg* mpeg, SceMpegRingbuffer* ring, t_mpegStreamData* streamData, t_avSyncControl* avsync,
              int streamSize)
{
    int64_t bytesPut = 0;
    // Starts as the header's size and shrinks if the file turns out shorter.
    int64_t size = streamSize;
    int mode = MODE_DECODE;
    bool prebuffering = true;
    bool soundEnded = false;  // every byte was put and no sound unit is left
    bool videoEnded = false;  // every byte was put and no picture unit is left
    // Stays 1 until the first sound unit has been decoded, since decode_audioDecode is told which
    // one opens the stream.
    int firstUnit = 1;
    int result = 0;
    t_displayBuffer* display = avsync->display;
    t_soundBuffer* sound = avsync->sound;

    auto allPut = [&] { return bytesPut >= size; };
    // Packets put now (none once the input has ended).
    auto put = [&] {
        // This is the free room in packets, not the fill.
        int available = sceMpegRingbufferAvailableSize(ring);
        if (allPut() || available <= 0) {
            return 0;
        }
        // At most 32 packets, 65536 bytes, per read, so that one put does not hold up the pictures
        // for long.
        int packets = sceMpegRingbufferPut(ring, 32, available);
        if (packets > 0) {
            bytesPut += int64_t(packets) * 2048;
        }
        if (vantor::g_inputEnded && !allPut()) {
            TN_LOG_AS_("playMovie", 1, "", "video: input ended after %lld of %lld bytes",
                       static_cast<long long>(bytesPut), static_cast<long long>(size));
            // Makes allPut true from now on. With 1000000 bytes promised and 200 packets read,
            // size becomes 409600; otherwise the loop would wait for the rest forever.
            size = bytesPut;
        }
        return packets > 0 ? packets : 0;
    };
    auto terminate = [&](int code) {
        // Tells the sound side that no more data comes, before the Movie destructor waits for its
        // thread.
        soundbuf_setDemuxEnd(sound);
        TN_LOG_AS_("playMovie", 1, "", "video terminated.");
        return code;
    };
    // Buttons, suspend and quit; true when the movie must stop.
    auto mustStop = [&] {
        SceCtrlData pad = {};
        // A button that is down counts, even if it was already held when the movie started.
        if (sceCtrlReadBufferPositive(&pad, 1) > 0 && (pad.buttons & kSkipButtons) != 0) {
            playInfo = 10;
            return true;
        }
        return g_cancelVideoFlag.load() || vantor::CallbackHandler::getInstance()->needsReboot();
    };

    for (;;) {
        // Taken before the decoding: if that runs past a vertical blank, the wait at the end of
        // the pass is skipped and the picture is shown at once.
        unsigned int vcount = sceDisplayGetVcount();
        bool progressed = false;

        if (prebuffering) {
            // A capacity of 0 means no free slot. Playback starts when pictures, sound and ring
            // are all full, or the ring has nothing more to get.
            bool full = dispbuf_getCapacity(display) == 0 && soundbuf_getCapacity(sound) == 0 &&
                        (sceMpegRingbufferAvailableSize(ring) == 0 || allPut());
            // A movie shorter than the buffers never fills them. Once decoding is over, showing
            // must start, because that is what empties the display buffer and ends the last mode.
            if (full || (allPut() && mode != MODE_DECODE)) {
                prebuffering = false;
            }
        }
        if (!prebuffering) {
            soundbuf_setStartFlag(sound);
            if (mustStop()) {
                // Pictures still inside the decoder are dropped, not shown.
                sceMpegAvcDecodeFlush(mpeg);
                return terminate(kStopped);
            }
        }

        switch (mode) {
        case MODE_DECODE:
            for (;;) {
                // The free room equals the ring's whole size, so the ring is empty; with nothing
                // left to put, no further unit can come.
                if (allPut() && sceMpegRingbufferAvailableSize(ring) == ring->packets) {
                    soundbuf_setDemuxEnd(sound);
                    TN_LOG(1, "video: going to MODE_DECODE_END");
                    mode = MODE_DECODE_END;
                    progressed = true;
                    break;
                }
                int added = put();
                progressed |= added > 0;
                int audio = decode_audioDecode(mpeg, streamData, avsync, firstUnit);
                // 0 is a decoded unit. A positive result is neither an error nor progress, and a
                // lack of data just means the ring needs more packets.
                if (audio == 0) {
                    firstUnit = 0;
                    progressed = true;
                } else if (audio < 0 && audio != SCE_MPEG_ERROR_NO_DATA) {
                    TN_LOG_ERROR("fatal error : decode_audioDecode() 0x%x\n", static_cast<unsigned>(audio));
                    return terminate(audio);
                }
                // A lack of data is final only when every byte has been put; before that, a later
                // packet may still bring sound.
                soundEnded |= audio == SCE_MPEG_ERROR_NO_DATA && allPut();
                result = decode_videoDecode(mpeg, streamData, avsync);
                // One decoded picture, or a positive result, ends the inner loop, so the pass gets
                // on to showing.
                if (result >= 0) {
                    progressed |= result == 0;
                    break;
                }
                if (result != SCE_MPEG_ERROR_NO_DATA) {
                    TN_LOG_ERROR("fatal error : sceMpegGetAvcAu () 0x%x\n", static_cast<unsigned>(result));
                    return terminate(result);
                }
                videoEnded |= allPut();
                // Trying again at once makes sense only if packets were added; otherwise the
                // decoder would report the same lack of data.
                if (added == 0 || vantor::CallbackHandler::getInstance()->needsReboot()) {
                    break;  // nothing new came in: the next pass tries again
                }
            }
            break;
        case MODE_DECODE_END:
            // A positive result keeps this mode for another pass; 0 means the decoder has nothing
            // left.
            result = decode_videoDecodeEnd(mpeg, avsync);
            if (result < 0) {
                TN_LOG_ERROR("fatal error : decode_videoDecodeEnd() 0x%x\n", static_cast<unsigned>(result));
                return terminate(result);
            }
            if (result == 0) {
                TN_LOG(1, "video: going to MODE_TERM");
                mode = MODE_TERM;
            }
            progressed = true;
            break;
        default:
            // The pictures still queued are shown by dispbuf_display, one pass after another;
            // result is 0 here, the normal end.
            if (dispbuf_getCurrentCount(display) == 0) {
                TN_LOG(1, "video terminated.");
                return result;
            }
            break;
        }

        if (prebuffering) {
            // A short movie, a short sound or a movie without pictures: a
            // ring whose stream has ended will not fill.
            const bool pictures = videoEnded || dispbuf_getCapacity(display) == 0;
            const bool sounds = soundEnded || soundbuf_getCapacity(sound) == 0;
            // Ends the filling when one stream has run out and the other has run out or is full.
            // If the sound stops at 3 of its 5 slots while all 4 picture slots are taken, waiting
            // longer would change nothing.
            if ((videoEnded || soundEnded) && pictures && sounds) {
                prebuffering = false;
            } else if (!progressed && mustStop()) {
                // A stalled start (a disc that stays unreadable) still hears
                // the buttons, a suspend and a quit.
                sceMpegAvcDecodeFlush(mpeg);
                return terminate(kStopped);
            }
            // While filling, passes follow each other without waiting for the display and nothing
            // is shown.
            continue;
        }
        // The rest of the frame goes into filling the ring; when nothing can be put, the thread
        // sleeps until the vertical blank.
        while (sceDisplayGetVcount() == vcount) {
            if (put() == 0) {
                sceDisplayWaitVblankStart();
            }
        }
        dispbuf_display(avsync);
    }
}

}  // namespace pspvideo
