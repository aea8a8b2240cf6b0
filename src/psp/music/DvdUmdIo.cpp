#include "psp/music/DvdUmdIo.h"

#include <atomic>

#include "psp/CallbackHandler.h"
#include "psp/PspTarnelLog.h"
#include "psp/qdio.h"
#include "sce_io.h"
#include "sce_kernel.h"
#include "sce_umd.h"

namespace vantor {

namespace {

std::atomic<SceUID> gDvdUmdIoSemaphoreId{-1};

// How often a wait for the disc looks whether it should give up.
constexpr SceUInt kLookAgainMicros = 50000;

bool isOneOf(int code, std::initializer_list<unsigned> codes)
{
    for (unsigned c : codes) {
        if (static_cast<unsigned>(code) == c) {
            return true;
        }
    }
    return false;
}

// The layer was ended (a stop) or the system asked the game to quit.
bool givenUp() { return gDvdUmdIoSemaphoreId < 0 || CallbackHandler::getInstance()->needsReboot(); }

// 0 once the drive has all the state bits, else the wait's error; a wait
// cancelled by the end of the layer or a quit request.
int waitFor(int state, const char* function, int line)
{
    if ((sceUmdGetDriveStat() & state) == state) {
        return 0;
    }
    TN_LOG(1, "WAITTING: %s(%d)\n", function, line);
    for (;;) {
        if (givenUp()) {
            return SCE_KERNEL_ERROR_WAIT_CANCEL;
        }
        int result = sceUmdWaitDriveStatWithTimer(state, kLookAgainMicros);
        if (result < 0 && result != SCE_KERNEL_ERROR_WAIT_TIMEOUT) {
            return result;
        }
        if ((sceUmdGetDriveStat() & state) == state) {
            return 0;
        }
    }
}

// A failure is the missing disc's while the drive has no readable disc:
// worth another try once it is back. Any other is the file's own.
bool discIsOut() { return (sceUmdGetDriveStat() & SCE_UMD_READY) == 0; }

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
        if (fd >= 0 || isWaitError(fd) || !discIsOut() ||
            isOneOf(fd, {0x8001B002, 0x80010013, 0x80010002, 0x8001000C, 0x80010016, 0x8001005B})) {
            return fd;
        }
    }
}

int DvdUmdRetryRead(SceUID fd, void* buffer, unsigned int size)
{
    for (;;) {
        int read = whenReadable(__func__, __LINE__, [&] { return sceIoRead(fd, buffer, size); });
        if (read >= 0 || isWaitError(read) || !discIsOut() ||
            isOneOf(read, {0x80010009, 0x80010016, 0x80010013, 0x8001B003, 0x8001000E, 0x80210002, 0x8001B001,
                           0x8001005B})) {
            return read;
        }
        TN_LOG(1, "*** %s(0x%08x) *** \n", __func__, static_cast<unsigned>(read));
    }
}

}  // namespace vantor
