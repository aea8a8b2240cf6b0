/*
 * Opens a music file on the memory stick, the disc or the host and gives it one set of read, seek
 * and close calls. strFileOpen picks the device from the path or the current data source and
 * records it in the StrFile, which strFileRead later consults to choose the retrying disc read or
 * the plain one. A bare ".mus" name on the memory stick is first turned into the downloaded at3
 * file it stands for. The asynchronous calls go straight to the system on each device.
 */
#include "psp/music/StrFile.h"

#include <strings.h>

#include <cstring>
#include <list>

#include "psp/MemStickManager.h"
#include "psp/PspTarnelLog.h"
#include "psp/PspUmdManager.h"
#include "psp/Utils.h"
#include "psp/music/DvdUmdIo.h"
#include "psp/qdio.h"
#include "sce_io.h"

namespace vantor {

namespace {

bool onDisc(const StrFile* file) { return std::strcmp(file->device, "disc0:") == 0; }

}  // namespace

const char* const kDownloadedMusicFolder = "ms0:/PSP/SAVEDATA/TQMR58213DOWNLOAD/MUSIC/";

std::string downloadedMusicName(const std::string& file)
{
    size_t slash = file.rfind('/');
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    // A folder path ending in "Song.at3" gives "ms0:/song.mus". A name shorter than three
    // characters is replaced whole, which keeps the start position from going below zero.
    name.replace(name.size() >= 3 ? name.size() - 3 : 0, std::string::npos, "mus");
    lowerString(name);
    return "ms0:/" + name;
}

std::string downloadedMusicFile(const char* path)
{
    size_t length = std::strlen(path);
    // The 9 is the five characters of "ms0:/" plus the four of ".mus". A further slash means a
    // real path, which is returned untouched.
    if (std::strncmp(path, "ms0:/", 5) != 0 || std::strchr(path + 5, '/') != nullptr || length < 9 ||
        strcasecmp(path + length - 4, ".mus") != 0) {
        return path;
    }
    std::list<std::string> files;
    try {
        MemStickManager::getInstance()->listDir(kDownloadedMusicFolder, "at3", files);
    } catch (const MemStickManager::MemStickException&) {
        // What was listed before the failure still counts, as in the listing.
    }
    for (const std::string& file : files) {
        if (strcasecmp(downloadedMusicName(file).c_str(), path) == 0) {
            return file;
        }
    }
    return path;
}

int strFileOpen(StrFile* file, const char* path, int flags)
{
    SceUID fd;
    if (std::strncmp(path, "ms0:", 4) == 0) {
        std::strcpy(file->device, "ms0:");
        fd = qdIoOpen(downloadedMusicFile(path).c_str(), flags, 0);
    } else {
        int source = PspUmdManager::getInstance()->getDataSource();
        if (source == PspUmdManager::DATA_SOURCE_UMD) {
            std::strcpy(file->device, "disc0:");
            fd = DvdUmdRetryOpen(path, flags, 0);
        } else if (source == PspUmdManager::DATA_SOURCE_HOST) {
            std::strcpy(file->device, "host0:");
            fd = qdIoOpen(path, flags, 0);
        } else {
            TN_LOG_ERROR("not supported device\n");
            return -1;
        }
    }
    // A failed open past this point leaves -1, so strFileClose has nothing to close.
    file->fd = -1;
    if (fd == SCE_ERROR_ERRNO_ENOENT) {
        TN_LOG_AS_("playMusic", 0, "TARNEL ERROR: ", "the music file %s is missing (on %s), no music plays", path,
                   file->device);
        return fd;
    }
    if (fd < 0) {
        TN_LOG_ERROR("file->fd = 0x%x\n", static_cast<unsigned>(fd));
        return fd;
    }
    file->fd = fd;
    return 0;
}

int strFileClose(StrFile* file)
{
    if (file->fd < 0) {
        return -1;
    }
    int result = sceIoClose(file->fd);
    file->fd = -1;
    return result;
}

int strFileRead(StrFile* file, void* buffer, unsigned int size)
{
    // The device name written by strFileOpen decides here, so a StrFile must have been opened
    // before it is read.
    return onDisc(file) ? DvdUmdRetryRead(file->fd, buffer, size) : sceIoRead(file->fd, buffer, size);
}

SceOff strFileLseek(StrFile* file, SceOff offset, int whence) { return sceIoLseek(file->fd, offset, whence); }

int strFileReadAsync(StrFile* file, void* buffer, unsigned int size)
{
    return sceIoReadAsync(file->fd, buffer, size);
}

int strFilePollAsync(StrFile* file, SceInt64* result) { return sceIoPollAsync(file->fd, result); }

int strFileWaitAsync(StrFile* file, SceInt64* result) { return sceIoWaitAsync(file->fd, result); }

void strFileRetryReadBreak() { DvdUmdIoTerm(); }

}  // namespace vantor
