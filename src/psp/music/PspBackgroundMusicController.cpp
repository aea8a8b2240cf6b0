/*
 * Plays one track at a time on a kernel thread that reads its path and volumes from playArg. A new
 * play stops the old thread, waits for its end event and deletes it before it touches the path and
 * starts the next. Volume changes go into a time-stamped list, written by the controller and read
 * by the music thread. `mutex` guards the fields, while playMutex keeps play and shutdown apart;
 * where both are needed, playMutex is taken first. Playing, stopping and toggling do nothing until
 * init has succeeded.
 */
#include "psp/music/PspBackgroundMusicController.h"

#include <algorithm>
#include <cmath>

#include "psp/PspModuleManager.h"
#include "psp/PspTarnelLog.h"
#include "psp/PspUmdManager.h"
#include "psp/Utils.h"
#include "psp/music/DvdUmdIo.h"
#include "psp/music/at3_bgm.h"
#include "psp_host.h"
#include "sce_kernel.h"
#include "sce_wave.h"

namespace vantor {

namespace {

constexpr int kThreadEnded = 1;
// Volume changes kept for a music thread that lags (one a game instant).
constexpr size_t kMostChanges = 4096;

// With onStick(), decides whether the disc reading layer is opened for a track and closed after
// it.
bool dataFromDisc() { return PspUmdManager::getInstance()->getDataSource() == PspUmdManager::DATA_SOURCE_UMD; }

}  // namespace

void SceBGMArg::volumesAt(SceUInt64 time, int& left, int& right)
{
    std::lock_guard<std::mutex> guard(changesMutex);
    // The front entry is the one in force, so it goes only once its successor is due. With changes
    // at 10, 20 and 30, time 25 drops the first and uses the second. A time before the front still
    // gets the front's volumes.
    while (changes.size() > 1 && changes[1].at <= time) {
        changes.pop_front();
    }
    left = changes.empty() ? volLeft.load() : changes.front().left;
    right = changes.empty() ? volRight.load() : changes.front().right;
}

void SceBGMArg::volumesFrom(SceUInt64 time, bool fresh)
{
    std::lock_guard<std::mutex> guard(changesMutex);
    if (fresh) {
        changes.clear();
    }
    // At one time the last change holds.
    while (!changes.empty() && changes.back().at >= time) {
        changes.pop_back();
    }
    changes.push_back({time, volLeft.load(), volRight.load()});
    // The oldest change is given up, so a reader that is far behind gets the next one early.
    if (changes.size() > kMostChanges) {
        changes.pop_front();
    }
}

PspBackgroundMusicController& PspBackgroundMusicController::getInstance()
{
    static PspBackgroundMusicController instance;
    return instance;
}

PspBackgroundMusicController::PspBackgroundMusicController()
    : threadId(-1),
      initialized(false),
      threadCreated(false),
      playing(false),
      toggledOff(false),
      masterVolume(1.0f),
      savedLeftVolume(0),
      savedRightVolume(0),
      leftVolume(1.0f),
      rightVolume(1.0f),
      playEvent("playEventFlagName"),
      discStopped(false),
      playMutex("vantor::BackgroundMusic::play", true, false)
{
    playArg.path = "";
    playArg.volLeft = 0;
    playArg.volRight = 0;
    // One event serves every track; play clears its bit before each new thread.
    playArg.endEvent = &playEvent;
    playEvent.create();
}

// Looks at the current path, so stopping must come before play replaces it. Whatever lacks the
// prefix is treated as disc music.
bool PspBackgroundMusicController::onStick() const { return startsWith(path, "ms0:"); }

int PspBackgroundMusicController::channelVolume(float volume) const
{
    // Bounded to what the output takes before the conversion; a zero factor
    // mutes whatever the other (infinity included).
    if (volume == 0.0f || masterVolume == 0.0f) {
        return 0;
    }
    // Volume 0.5 with master 1 gives 16384. Negative products become 0 and large ones the output's
    // maximum. NaN would pass the clamp, so callers turn it away first with refusedVolume.
    const double scaled = double(volume) * 32768.0 * double(masterVolume);
    return static_cast<int>(std::clamp(scaled, 0.0, double(SCE_WAVE_VOLUME_MAX)));
}

bool PspBackgroundMusicController::refusedVolume(const char* operation, float a, float b)
{
    if (!std::isnan(a) && !std::isnan(b)) {
        return false;
    }
    TN_LOG_AS_(operation, 0, "TARNEL ERROR: ", "a music volume is not a number");
    return true;
}

void PspBackgroundMusicController::applyVolumes(int left, int right)
{
    // While toggled off the new volumes are only remembered, and toggle brings them in later. The
    // caller holds `mutex`.
    if (toggledOff) {
        savedLeftVolume = left;
        savedRightVolume = right;
    } else {
        playArg.volLeft = left;
        playArg.volRight = right;
        volumesChanged();
    }
}

// Call this after writing volLeft and volRight, since volumesFrom copies them into the list.
void PspBackgroundMusicController::volumesChanged(bool fresh)
{
    playArg.volumesFrom(sceKernelGetSystemTimeWide(), fresh);
}

void PspBackgroundMusicController::init()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (initialized) {
        return;
    }
    PspModulesManager* modules = PspModulesManager::getInstance();
    // The ATRAC3plus library needs the codec module, so that one loads first. On failure
    // `initialized` stays false and a later init tries again.
    if (modules->avLoad(PspModulesManager::AV_MODULE_AVCODEC) != 0 ||
        modules->avLoad(PspModulesManager::AV_MODULE_LIBATRAC3PLUS) != 0) {
        return;
    }
    initialized = true;
}

void PspBackgroundMusicController::shutdown()
{
    // Keeps a play from starting a new thread while the old one is being taken down.
    std::lock_guard<PspMutex> serial(playMutex);
    {
        // This inner scope releases the field lock before the wait: the ending thread takes it in
        // endOfThreadCallback, and holding it here would block both.
        std::lock_guard<std::recursive_mutex> guard(mutex);
        if (!initialized) {
            TN_LOG_WARNING("BackgroundMusic singleton isn't correctly initialized, but shutdown() method was called");
            return;
        }
        if (threadCreated) {
            stopLocked();
        }
    }
    if (threadCreated) {
        // In game time a thread that lags first catches up with the stop.
        pspHostAwaitThread(threadId);
        waitForMusicEnd();
    }
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (threadCreated) {
        // The end event comes from the thread itself, which may still be running its last
        // instructions; it can be deleted only after the kernel reports its end.
        sceKernelWaitThreadEnd(threadId, nullptr);
        if (sceKernelDeleteThread(threadId) < 0) {
            TN_LOG_WARNING("couldn't delete thread.");
        }
        threadCreated = false;
    }
    PspModulesManager::getInstance()->avUnload(PspModulesManager::AV_MODULE_LIBATRAC3PLUS);
    PspModulesManager::getInstance()->avUnload(PspModulesManager::AV_MODULE_AVCODEC);
    // Cleared last, because waitForMusicEnd returns at once when it is false.
    initialized = false;
}

void PspBackgroundMusicController::play(const std::string& newPath, float left, float right)
{
    // One play at a time (the engine thread, or the callback thread resuming
    // disc music); the wait below runs without the field lock, which the
    // ending thread takes.
    if (refusedVolume("playMusic", left, right)) {
        return;
    }
    std::lock_guard<PspMutex> serial(playMutex);
    bool waitOld = false;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        if (!initialized) {
            TN_LOG_WARNING("BackgroundMusic singleton isn't correctly initialized, but play() method was called");
            return;
        }
        // stop() leaves threadCreated set, so a track stopped earlier still has its thread waited
        // for and deleted here.
        if (threadCreated) {
            stopLocked();
            waitOld = true;
        }
    }
    if (waitOld) {
        pspHostAwaitThread(threadId);
        waitForMusicEnd();
    }

    std::lock_guard<std::recursive_mutex> guard(mutex);
    // Clears the old thread's bit, otherwise the next wait would return before the new thread has
    // ended.
    playEvent.clearEvent(kThreadEnded);
    if (threadCreated) {
        threadCreated = false;
        sceKernelWaitThreadEnd(threadId, nullptr);  // past its last instruction
        if (sceKernelDeleteThread(threadId) < 0) {
            TN_LOG_WARNING("couldn't delete thread.");
        }
    }
    // Safe to replace only now: playArg.path points into this string's storage, which the old
    // thread read.
    path = newPath;
    leftVolume = left;
    rightVolume = right;
    if (dataFromDisc() && !onStick()) {
        DvdUmdIoInit();
    }
    playArg.path = path.c_str();
    // When the music is toggled off, applyVolumes leaves these zeros in place and the track starts
    // silent.
    playArg.volLeft = 0;
    playArg.volRight = 0;
    applyVolumes(channelVolume(left), channelVolume(right));
    // Forgets the previous track's changes. It is needed even after applyVolumes, which records
    // nothing while toggled off.
    volumesChanged(true);
    playArg.endEvent = &playEvent;

    threadId = sceKernelCreateThread("vantor::BackgroundMusic::thread", at3_bgm_play, 16, 0x8000, 0, nullptr);
    if (threadId < 0) {
        TN_LOG_ERROR("Couldn't create bgm thread. In-game music won't play. (errcode = 0x%x)",
                     static_cast<unsigned>(threadId));
        PspModulesManager::getInstance()->avUnload(PspModulesManager::AV_MODULE_LIBATRAC3PLUS);
        PspModulesManager::getInstance()->avUnload(PspModulesManager::AV_MODULE_AVCODEC);
        return;
    }
    resetEndFlag();
    // The kernel copies the argument block, here just the pointer, so this local may go out of
    // scope; playArg itself lives as long as the controller.
    SceBGMArg* argument = &playArg;
    int result = sceKernelStartThread(threadId, sizeof(argument), &argument);
    if (result != 0) {
        TN_LOG_ERROR("Couldn't start bgm thread. In-game music won't play. (errcode = 0x%x)",
                     static_cast<unsigned>(result));
        sceKernelDeleteThread(threadId);
        threadId = 0;
        return;
    }
    // Set only after a successful start: with no running thread to set the end event, a later play
    // or shutdown would wait for ever.
    threadCreated = true;
    playing = true;
}

// Asks the thread to end without waiting for it; play and shutdown do the waiting and the
// deleting. The caller holds `mutex`.
void PspBackgroundMusicController::stopLocked()
{
    at3_bgm_play_end(0);
    playing = false;
    if (dataFromDisc() && !onStick()) {
        // Cancels a pending wait for the drive, then waits for the read in progress, so this can
        // block for the length of one read. Calling it again after the layer is closed does
        // nothing.
        DvdUmdIoTerm();
    }
}

void PspBackgroundMusicController::stop()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (!initialized) {
        TN_LOG_WARNING("BackgroundMusic singleton isn't correctly initialized, but stop() method was called");
        return;
    }
    stopLocked();
}

void PspBackgroundMusicController::setVolume(float left, float right)
{
    if (refusedVolume("setMusicVolume", left, right)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex);
    applyVolumes(channelVolume(left), channelVolume(right));
}

void PspBackgroundMusicController::toggle()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (!initialized) {
        TN_LOG_WARNING("BackgroundMusic singleton isn't correctly initialized, but toggle() method was called");
        return;
    }
    // At 16384, switching off saves 16384 and plays 0. A setVolume(0.25) at master 1 meanwhile
    // saves 8192, and switching on again plays that.
    toggledOff = !toggledOff;
    if (toggledOff) {
        savedLeftVolume = playArg.volLeft;
        savedRightVolume = playArg.volRight;
        playArg.volLeft = 0;
        playArg.volRight = 0;
    } else {
        playArg.volLeft = savedLeftVolume;
        playArg.volRight = savedRightVolume;
    }
    volumesChanged();
}

bool PspBackgroundMusicController::isPlaying()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return playing;
}

// Never call this with `mutex` held, since the ending thread needs it. It does not stop the music,
// and a looping track runs on until something else ends it.
void PspBackgroundMusicController::waitForMusicEnd()
{
    if (!initialized) {
        TN_LOG_WARNING("BackgroundMusic singleton isn't correctly initialized, but waitForMusicEnd() method was called");
        return;
    }
    TN_LOG(1, "Start waiting for bgm thread's death");
    playEvent.waitEvent(kThreadEnded);
    TN_LOG(1, "Finished waiting for bgm thread's death");
}

void PspBackgroundMusicController::getVolume(float& left, float& right)
{
    // These are the channel's volumes, with the master factor included: 0.5 at master 0.5 reads
    // 0.25, and toggled-off music reads 0. The atomics are read without the lock, so the pair may
    // straddle a change.
    left = static_cast<float>(playArg.volLeft) / 32768.0f;
    right = static_cast<float>(playArg.volRight) / 32768.0f;
}

void PspBackgroundMusicController::getMusicMasterVolume(float& volume)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    volume = masterVolume;
}

void PspBackgroundMusicController::setMusicMasterVolume(float volume)
{
    if (refusedVolume("setMusicMasterVolume", volume, volume)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(mutex);
    masterVolume = volume;
    // Starts from the unscaled volumes, so factors replace each other instead of piling up: 0.5 at
    // master 0.5 gives 8192, and back at master 1 gives 16384.
    applyVolumes(channelVolume(leftVolume), channelVolume(rightVolume));
}

void PspBackgroundMusicController::stopMSMusic()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (initialized && onStick()) {
        playing = false;
        stopLocked();
    }
}

void PspBackgroundMusicController::stopUMDMusic()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // The path and volumes are kept, so resumeUMDMusic can start the track again from them.
    if (initialized && !onStick()) {
        playing = false;
        stopLocked();
    }
}

void PspBackgroundMusicController::resumeUMDMusic()
{
    std::string track;
    float left;
    float right;
    {
        // Copies the fields and lets the lock go before calling play, which takes playMutex first;
        // holding `mutex` across that call would reverse the lock order and could deadlock.
        std::lock_guard<std::recursive_mutex> guard(mutex);
        if (!initialized || onStick()) {
            return;
        }
        playing = true;
        track = path;
        left = leftVolume;
        right = rightVolume;
    }
    play(track, left, right);
}

bool PspBackgroundMusicController::isDiscStopped()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return discStopped;
}

void PspBackgroundMusicController::setDiscStopped(bool stopped)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // Only stored for those who ask; play and stop do not consult it.
    discStopped = stopped;
}

void PspBackgroundMusicController::endOfThreadCallback()
{
    // Waits if a controller call holds the lock, which is why the waits for this thread run
    // without it.
    std::lock_guard<std::recursive_mutex> guard(mutex);
    playing = false;
}

// The free functions forward to the single controller, and the first call of any of them creates
// it if need be.
void playMusic(const std::string& path, float left, float right)
{
    PspBackgroundMusicController::getInstance().play(path, left, right);
}

void setMusicVolume(float left, float right) { PspBackgroundMusicController::getInstance().setVolume(left, right); }
void stopMusic() { PspBackgroundMusicController::getInstance().stop(); }
void toggleMusic() { PspBackgroundMusicController::getInstance().toggle(); }
bool isMusicPlaying() { return PspBackgroundMusicController::getInstance().isPlaying(); }
void getMusicVolume(float& left, float& right) { PspBackgroundMusicController::getInstance().getVolume(left, right); }
void getMusicMasterVolume(float& volume) { PspBackgroundMusicController::getInstance().getMusicMasterVolume(volume); }
void setMusicMasterVolume(float volume) { PspBackgroundMusicController::getInstance().setMusicMasterVolume(volume); }

}  // namespace vantor
