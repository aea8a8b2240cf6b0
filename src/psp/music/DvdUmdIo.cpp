#include "psp/music/DvdUmdIo.h"

#include <atomic>

#include "psp/PspTarnelLog.h"
#include "psp/qdio.h"
#include "sce_io.h"
#include "sce_kernel.h"
#include "sce_umd.h"

namespace vantor {

namespace {

std::atomic<SceUID> gDvdUmdIoSemaphoreId{-1};

bool isOneOf(int code, std::initializer_list<unsigned> codes)
{
    for (unsigned c : codes) {
        if (static_cast<unsigned>(code) == c) {
            return true;
        }
    }
    return false;
}

// 0 once the drive has all the state bits, else the wait's error.
int waitFor(int state, const char* function, int line)
{
    if ((sceUmdGetDriveStat() & state) == state) {
        return 0;
    }
    TN_LOG(1, "WAITTING: %s(%d)\n", function, line);
    int result = sceUmdWaitDriveStat(state);
    return result < 0 ? result : 0;
}

}  // namespace

int DvdUmdIoInit()
{
    if (gDvdUmdIoSemaphoreId >= 0) {
        return 0;
    }
    SceUID id = sceKernelCreateSema("UMD_MUSIC_IO_SEMA", 0, 1, 1, nullptr);
    if (id < 0) {
        return id;
    }
    gDvdUmdIoSemaphoreId = id;
    return 0;
}

int DvdUmdIoTerm()
{
    SceUID id = gDvdUmdIoSemaphoreId;
    if (id < 0) {
        return 0;
    }
    sceUmdCancelWaitDriveStat();
    sceKernelWaitSema(id, 1, nullptr);
    gDvdUmdIoSemaphoreId = -1;
    sceKernelDeleteSema(id);
    return 0;
}

namespace {

// Once the disc is readable, runs `call` under the semaphore; its result,
// or the error of a wait.
template <class Call>
int whenReadable(const char* function, int line, Call call)
{
    int result = waitFor(SCE_UMD_READY, function, line);
    if (result < 0) {
        return result;
    }
    SceUID sema = gDvdUmdIoSemaphoreId;
    if ((result = sceKernelWaitSema(sema, 1, nullptr)) < 0) {
        return result;
    }
    result = call();
    sceKernelSignalSema(sema, 1);
    return result;
}

// A wait's error ends the retries, as do the codes of the call's own.
bool isWaitError(int code) { return static_cast<unsigned>(code) >> 16 == 0x8002; }

}  // namespace

SceUID DvdUmdRetryOpen(const char* path, int flags, int mode)
{
    for (;;) {
        int fd = whenReadable(__func__, __LINE__, [&] { return qdIoOpen(path, flags, mode); });
        if (fd >= 0 || isWaitError(fd) ||
            isOneOf(fd, {0x8001B002, 0x80010013, 0x80010002, 0x8001000C, 0x80010016, 0x8001005B})) {
            return fd;
        }
    }
}

int DvdUmdRetryRead(SceUID fd, void* buffer, unsigned int size)
{
    for (;;) {
        int read = whenReadable(__func__, __LINE__, [&] { return sceIoRead(fd, buffer, size); });
        if (read >= 0 || isWaitError(read) ||
            isOneOf(read, {0x80010009, 0x80010016, 0x80010013, 0x8001B003, 0x8001000E, 0x80210002, 0x8001B001,
                           0x8001005B})) {
            return read;
        }
        TN_LOG(1, "*** %s(0x%08x) *** \n", __func__, static_cast<unsigned>(read));
        if (isOneOf(read, {0x80210001, 0x80210003}) || (sceUmdGetDriveStat() & SCE_UMD_MEDIA_OUT)) {
            int result = waitFor(SCE_UMD_MEDIA_IN, __func__, __LINE__);
            if (result < 0) {
                return result;
            }
        }
    }
}

}  // namespace vantor
