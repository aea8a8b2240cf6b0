#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "psp/LockObject.h"
#include "sce_types.h"

namespace vantor {

// What the music thread reads: the track, its channel volumes (32768 full
// scale, read again for every block) and the event whose bit 1 it sets when
// it ends.
struct SceBGMArg {
    const char* path;
    std::atomic<int> volLeft;
    std::atomic<int> volRight;
    PspEventFlag* endEvent;

    // The volumes a block written at a system time plays with: the last
    // change at or before that time. (A music thread that lags behind game
    // time writes its blocks at times the game has passed.) Drops the
    // changes before it: they are read in the order of time.
    void volumesAt(SceUInt64 time, int& left, int& right);
    // Keeps volLeft and volRight as the volumes from `time` on; `fresh`
    // forgets the earlier ones (a new track).
    void volumesFrom(SceUInt64 time, bool fresh = false);

private:
    struct Change {
        SceUInt64 at;
        int left;
        int right;
    };
    std::mutex changesMutex;
    std::deque<Change> changes;
};

// One track at a time, looping, streamed by the thread
// "vantor::BackgroundMusic::thread" to wave channel 1.
class PspBackgroundMusicController {
public:
    static PspBackgroundMusicController& getInstance();

    void init();
    void shutdown();
    void play(const std::string& path, float left, float right);
    void setVolume(float left, float right);
    void stop();
    void toggle();
    bool isPlaying();
    void waitForMusicEnd();
    void getVolume(float& left, float& right);
    void getMusicMasterVolume(float& volume);
    void setMusicMasterVolume(float volume);

    // Callback thread.
    void stopMSMusic();
    void stopUMDMusic();
    void resumeUMDMusic();
    bool isDiscStopped();
    void setDiscStopped(bool stopped);
    // Music thread, at its end.
    void endOfThreadCallback();

    bool isInitialized() const { return initialized; }

private:
    PspBackgroundMusicController();
    PspBackgroundMusicController(const PspBackgroundMusicController&) = delete;
    PspBackgroundMusicController& operator=(const PspBackgroundMusicController&) = delete;

    void stopLocked();
    void applyVolumes(int left, int right);
    void volumesChanged(bool fresh = false);
    int channelVolume(float volume) const;
    // NaN volumes are refused (logged): the call changes nothing.
    static bool refusedVolume(const char* operation, float a, float b);
    bool onStick() const;

    SceBGMArg playArg;
    SceUID threadId;
    bool initialized;
    bool threadCreated;
    bool playing;
    bool toggledOff;
    float masterVolume;
    int savedLeftVolume;
    int savedRightVolume;
    float leftVolume;
    float rightVolume;
    PspEventFlag playEvent;
    std::string path;
    bool discStopped;
    // Guards the fields above against the callback and music threads.
    std::recursive_mutex mutex;
    // Held by play and shutdown while they wait for the old thread: a
    // kernel mutex, so that a thread waiting for it waits in game time too.
    PspMutex playMutex;
};

void playMusic(const std::string& path, float left, float right);
void setMusicVolume(float left, float right);
void stopMusic();
void toggleMusic();
bool isMusicPlaying();
void getMusicVolume(float& left, float& right);
void getMusicMasterVolume(float& volume);
void setMusicMasterVolume(float volume);

}  // namespace vantor
