// The movie file, on the disc or the development host.
#include <cstring>

#include "psp/PspTarnelLog.h"
#include "psp/PspUmdManager.h"
#include "psp/qdio.h"
#include "psp/video/pspvideo.h"
#include "sce_io.h"

namespace pspvideo {

namespace {

// The device text written by strFileAssign picks the route of later calls; after strFileUnassign
// it is empty and matches neither device.
bool onDisc(const StrFile* file) { return std::strcmp(file->device, "disc0:") == 0; }

int dataSource() { return vantor::PspUmdManager::getInstance()->getDataSource(); }

}  // namespace

int strFileAssign(StrFile* file, const char* path)
{
    (void)path;
    // Lets strFileClose run without harm when no open follows.
    file->fd = -1;
    switch (dataSource()) {
    case vantor::PspUmdManager::DATA_SOURCE_UMD: {
        std::strcpy(file->device, "disc0:");
        int result = DvdUmdIoInit();
        if (result < 0) {
            TN_LOG_ERROR("fatal error : DvdUmdIoInit() 0x%x\n", static_cast<unsigned>(result));
        }
        return result;
    }
    case vantor::PspUmdManager::DATA_SOURCE_HOST:
        std::strcpy(file->device, "host0:");
        return 0;
    default:
        file->device[0] = '\0';
        TN_LOG_ERROR("fatal error : not supported device\n");
        return -1;
    }
}

// Needs strFileAssign first. On the disc the open waits for the drive and retries. Whatever the
// error code, the caller sees -1 and fd is left at -1.
int strFileOpen(StrFile* file, const char* path, int flags)
{
    SceUID fd;
    if (onDisc(file)) {
        fd = DvdUmdRetryOpen(path, flags, 0);
    } else if (std::strcmp(file->device, "host0:") == 0) {
        fd = qdIoOpen(path, flags, 0);
    } else {
        TN_LOG_ERROR("not supported device\n");
        return -1;
    }
    if (fd < 0) {
        TN_LOG_ERROR("file->fd = 0x%x\n", static_cast<unsigned>(fd));
        file->fd = -1;
        return -1;
    }
    file->fd = fd;
    return 0;
}

int strFileClose(StrFile* file)
{
    if (file->fd < 0) {
        return 0;
    }
    int result = sceIoClose(file->fd);
    // Makes a second close do nothing.
    file->fd = -1;
    return result;
}

// Ends the disc semaphore, so no read may follow. The device text is cleared last because onDisc
// reads it.
int strFileUnassign(StrFile* file)
{
    if (onDisc(file)) {
        int result = DvdUmdIoTerm();
        if (result < 0) {
            TN_LOG_ERROR("fatal error : DvdUmdIoTerm() 0x%x\n", static_cast<unsigned>(result));
        }
    }
    file->device[0] = '\0';
    return 0;
}

// Returns the bytes read or a negative code; on the disc it may block through several attempts.
int strFileRead(StrFile* file, void* buffer, unsigned int size)
{
    return onDisc(file) ? DvdUmdRetryRead(file->fd, buffer, size) : sceIoRead(file->fd, buffer, size);
}

// Takes neither the semaphore nor the wait for the drive; ringbufferCallBack uses it and sorts out
// the error codes itself.
int strFileReadNoRetry(StrFile* file, void* buffer, unsigned int size) { return sceIoRead(file->fd, buffer, size); }

SceOff strFileLseek(StrFile* file, SceOff offset, int whence) { return sceIoLseek(file->fd, offset, whence); }

}  // namespace pspvideo
