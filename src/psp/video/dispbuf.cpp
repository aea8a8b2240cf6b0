/*
 * Holds decoded frames in a ring and puts them on the screen in order. The decoder writes into the
 * slot at the write index and publishes it; dispbuf_display later shows, drops or keeps the oldest
 * frame as the sync comparison decides. Shown frames are copied to one of two video memory buffers
 * that trade places. The ring's counters are plain integers without a lock, so filling and
 * displaying belong on one thread.
 */
#include <cstdint>
#include <utility>

#include "psp/DisplayLock.h"
#include "psp/PspTarnelLog.h"
#include "psp/video/VantorPyVideoPsp.h"
#include "psp/video/pspvideo.h"
#include "sce_display.h"
#include "sce_kernel.h"

namespace pspvideo {

namespace {

// 512 pixels a line * 4 bytes * 272 lines = 557056 bytes. Every copy to the screen has this size,
// so a ring frame must be at least as large.
constexpr unsigned kFrameBytes = 0x88000;
// Entry 0 is the buffer last handed to the display, entry 1 the one free to be written.
char* displayBuf[2] = {nullptr, nullptr};

// Copies a frame into the visible buffer not shown and shows it from the
// next blank.
void showInHiddenBuffer(const char* frame)
{
    // A flip on another thread shares the frame buffers and the display.
    std::lock_guard<std::mutex> hold(vantor::displayMutex());
    sceDmacMemcpy(displayBuf[1], frame, kFrameBytes);
    sceDisplaySetFrameBuf(displayBuf[1], 512, SCE_DISPLAY_PIXEL_RGBA8888, SCE_DISPLAY_UPDATETIMING_NEXTVSYNC);
}

}  // namespace

// Points into a ring frame and owns nothing; the decoder is given its address as the output
// target.
void* dispbuf = nullptr;

int dispbuf_create(t_displayBuffer* d, int frameBytes, int slots)
{
    d->slots = slots;
    d->framePts = nullptr;
    d->frames = static_cast<char**>(vantor::mallocForVideo(sizeof(char*) * unsigned(slots)));
    if (d->frames == nullptr) {
        return -1;
    }
    // Cleared first, so that dispbuf_delete finds null and not garbage in the unfilled entries
    // when an allocation fails halfway.
    for (int i = 0; i < slots; ++i) {
        d->frames[i] = nullptr;
    }
    for (int i = 0; i < slots; ++i) {
        TN_LOG(1, "LargestAvailableMemoryBlock : %u", static_cast<unsigned>(sceKernelMaxFreeMemSize()));
        d->frames[i] = static_cast<char*>(vantor::memalignForVideo(16, unsigned(frameBytes)));
        if (d->frames[i] == nullptr) {
            dispbuf_delete(d);
            return -1;
        }
    }
    d->framePts = static_cast<unsigned int*>(vantor::mallocForVideo(sizeof(unsigned int) * unsigned(slots)));
    if (d->framePts == nullptr) {
        dispbuf_delete(d);
        return -1;
    }
    char* vram = static_cast<char*>(sceGeEdramGetAddr());
    displayBuf[0] = vram + kFrameBytes;
    displayBuf[1] = vram + 2 * kFrameBytes;
    dispbuf_reset(d);
    return 0;
}

void dispbuf_reset(t_displayBuffer* d)
{
    d->writeIndex = 0;
    d->readIndex = 0;
    d->filled = 0;
    d->mode = AVSYNC_SHOW;
}

void dispbuf_delete(t_displayBuffer* d)
{
    vantor::freeForVideo(d->framePts);
    d->framePts = nullptr;
    if (d->frames != nullptr) {
        for (int i = 0; i < d->slots; ++i) {
            vantor::freeForVideo(d->frames[i]);
        }
        vantor::freeForVideo(d->frames);
        d->frames = nullptr;
    }
}

// Reserves nothing: until dispbuf_dataSet is called, repeated calls give the same slot.
int dispbuf_getDrawbuf(t_displayBuffer* d, char** out)
{
    int capacity = dispbuf_getCapacity(d);
    *out = capacity > 0 ? d->frames[d->writeIndex] : nullptr;
    return capacity;
}

void dispbuf_setPts(t_displayBuffer* d, unsigned int pts) { d->framePts[d->writeIndex] = pts; }

// Meaningful only while a frame is waiting; avsync_Compare checks the count first.
void dispbuf_getPts(t_displayBuffer* d, unsigned int* pts) { *pts = d->framePts[d->readIndex]; }

void dispbuf_dataSet(t_displayBuffer* d)
{
    ++d->filled;
    d->writeIndex = (d->writeIndex + 1) % d->slots;
}

int dispbuf_getCapacity(t_displayBuffer* d) { return d->slots - d->filled; }

int dispbuf_getCurrentCount(t_displayBuffer* d) { return d->filled; }

void dispbuf_setMode(t_displayBuffer* d, int mode) { d->mode = mode; }

int dispbuf_getMode(t_displayBuffer* d) { return d->mode; }

void dispbuf_display(void* avSync)
{
    t_avSyncControl* a = static_cast<t_avSyncControl*>(avSync);
    t_displayBuffer* d = a->display;
    dispbuf_setMode(d, avsync_Compare(a));
    if (d->filled == 0) {
        return;
    }
    switch (d->mode) {
    case AVSYNC_SHOW:
        showInHiddenBuffer(d->frames[d->readIndex]);
        // The swap makes the old screen buffer the next target, and it may be visible until the
        // blank. Waiting for the blank keeps the next copy from drawing into a picture still on
        // screen.
        std::swap(displayBuf[0], displayBuf[1]);
        d->readIndex = (d->readIndex + 1) % d->slots;
        sceDisplayWaitVblankStart();
        --d->filled;
        break;
    case AVSYNC_DROP:
        // The late frame is skipped without a copy or a wait, so the video catches up with the
        // sound.
        d->readIndex = (d->readIndex + 1) % d->slots;
        --d->filled;
        break;
    // On hold the frame stays the oldest in the ring and is compared again at the next call.
    default:
        break;
    }
}

}  // namespace pspvideo
