// Disc opens and reads of a movie, one at a time under "UMD_VIDEO_IO_SEMA":
// they wait for a readable disc, stop the engine on the fatal codes and try
// the others again.
#include <cstdio>
#include <initializer_list>

#include "psp/PspTarnelLog.h"
#include "psp/qdio.h"
#include "psp/video/pspvideo.h"
#include "sce_io.h"
#include "sce_kernel.h"
#include "sce_umd.h"

namespace pspvideo {

SceUID gDvdUmdIoSemaphoreId = -1;

namespace {

// A code that keeps coming back while the disc is readable ends the attempt.
constexpr int kMaxRetries = 8;

bool isOneOf(int code, std::initializer_list<unsigned> codes)
{
    for (unsigned c : codes) {
        if (static_cast<unsigned>(code) == c) {
            return true;
        }
    }
    return false;
}

void fatal(int code) { TN_LOG_FATAL("ERROR: CRITICAL ERROR [0x%x] !!\n", static_cast<unsigned>(code)); }

// Runs `call` under the semaphore once the disc is readable; its result, or
// the error of a wait.
template <class Call>
int whenReadable(bool printWait, const char* function, int line, Call call)
{
    if ((sceUmdGetDriveStat() & SCE_UMD_READY) == 0) {
        if (printWait) {
            std::printf("WAITTING: %s(%d)\n", function, line);
        } else {
            TN_LOG(1, "WAITTING: %s(%d)\n", function, line);
        }
        int result = sceUmdWaitDriveStat(SCE_UMD_READY);
        if (result < 0) {
            return result;
        }
    }
    SceUID sema = gDvdUmdIoSemaphoreId;
    int result = sceKernelWaitSema(sema, 1, nullptr);
    if (result < 0) {
        if (!printWait) {
            TN_LOG(1, "CANCEL WAIT: %s(%x)\n", function, static_cast<unsigned>(result));
        }
        return result;
    }
    result = call();
    sceKernelSignalSema(sema, 1);
    return result;
}

bool isWaitError(int code) { return static_cast<unsigned>(code) >> 16 == 0x8002; }

}  // namespace

int DvdUmdIoInit()
{
    if (gDvdUmdIoSemaphoreId >= 0) {
        return 0;
    }
    SceUID id = sceKernelCreateSema("UMD_VIDEO_IO_SEMA", 0, 1, 1, nullptr);
    if (id < 0) {
        return id;
    }
    gDvdUmdIoSemaphoreId = id;
    return 0;
}

int DvdUmdIoTerm()
{
    SceUID id = gDvdUmdIoSemaphoreId;
    if (id >= 0) {
        sceUmdCancelWaitDriveStat();
        gDvdUmdIoSemaphoreId = -1;
        sceKernelDeleteSema(id);
    }
    return 0;
}

SceUID DvdUmdRetryOpen(const char* path, int flags, int mode)
{
    int fd = 0;
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        fd = whenReadable(true, __func__, __LINE__, [&] { return qdIoOpen(path, flags, mode); });
        if (fd >= 0 || static_cast<unsigned>(fd) == 0x80010002 || isWaitError(fd)) {
            return fd;
        }
        if (isOneOf(fd, {0x80010013, 0x8001B002, 0x8001000C, 0x80010016, 0x8001005B})) {
            fatal(fd);
            return fd;
        }
        sceKernelDelayThread(1000);
    }
    return fd;
}

int DvdUmdRetryRead(SceUID fd, void* buffer, unsigned int size)
{
    int read = 0;
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        read = whenReadable(false, __func__, __LINE__, [&] { return sceIoRead(fd, buffer, size); });
        if (read >= 0 || isWaitError(read)) {
            return read;
        }
        if (isOneOf(read, {0x80010016, 0x80010013, 0x8001B003, 0x8001000E, 0x80210002, 0x8001B001, 0x8001005B})) {
            fatal(read);
            return read;
        }
        TN_LOG(1, "*** %s(0x%08x) *** \n", __func__, static_cast<unsigned>(read));
        if (static_cast<unsigned>(read) == 0x80010009) {
            TN_LOG_WARNING("WARNING: INVALID DISC ACCESS !!\n");
        }
        sceKernelDelayThread(1000);
    }
    return read;
}

}  // namespace pspvideo
