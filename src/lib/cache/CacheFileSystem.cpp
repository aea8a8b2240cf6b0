/*
 * Gives the rendering kit a set of file callbacks that work on a fixed table of records.
 * RkCustomFSFOpen picks a route for each record: a path whose stat time is CACHE_TIME_STAMP gets a
 * libc bridge handle, any other path a stdio stream. The read, write, seek and close callbacks
 * then test the handle first and the stream second, so at most one of them may be set. Position
 * and length are kept in the kit's record and answer the end-of-file test without touching the
 * file. registerCacheFileSystem has to run before the kit can reach these callbacks through its
 * manager.
 */
#include "lib/cache/CacheFileSystem.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "lib/cache/CacheFacade.h"
#include "lib/cache/CacheLog.h"
#include "psp/LibcBridge.h"
#include "psp/PspTarnelLog.h"

namespace {

const RkUInt32 kMemoryHint = 0x40000;

RkCustomFile* records(RkFileSystem* fs)
{
    return static_cast<RkCustomFile*>(fs->userData);
}

RkCustomFile* custom(RkFile* file)
{
    // The kit's record is the first member of ours.
    return reinterpret_cast<RkCustomFile*>(file);
}

// The array is passed by reference so that sizeof gives 256 and not the size of a pointer. False
// means the kit returned no name or could not build the path.
bool buildName(const char* fileName, char (&built)[256])
{
    const char* name = rk::_rkGetFileNameFromDeviceName(fileName);
    return name != nullptr && rk::_rkFSBuildFileName(built, sizeof(built), "", name, '/');
}

// The whole flags value is matched, not single bits: 3 gives "rb+", which needs an existing file,
// while 7 gives "wb+", which creates or empties it.
const char* stdioMode(unsigned int flags)
{
    switch (flags) {
    case 1:
        return "rb";
    case 2:
    case 6:
        return "wb";
    case 3:
        return "rb+";
    case 7:
        return "wb+";
    case 8:
    case 12:
        return "ab";
    default:
        CACHE_LOG_AS("RkCustomFSFOpen", 0, "TARNEL ERROR: ", "unsupported open mode flags %u", flags);
        return "";
    }
}

} // namespace

RkFileSystem* RkCustomFSystemInit(int maxNbOpenFiles, const char* deviceName, const char* fileSystemName)
{
    if (maxNbOpenFiles <= 0 || RkFSManagerGetFileSystemFromName(fileSystemName) != nullptr)
        return nullptr;
    auto* fs = static_cast<RkFileSystem*>(RkMalloc(sizeof(RkFileSystem), kMemoryHint));
    if (fs == nullptr)
        return nullptr;
    std::memset(fs, 0, sizeof(*fs));
    fs->getFileObject = RkCustomFSGetFileObject;
    fs->close = RkCustomFSClose;
    fs->fOpen = RkCustomFSFOpen;
    fs->fClose = RkCustomFSFClose;
    fs->fRead = RkCustomFSFRead;
    fs->fWrite = RkCustomFSFWrite;
    fs->setPosition = RkCustomFSSetPosition;
    fs->fSync = RkCustomFSFSync;
    fs->abort = RkCustomFSAbort;
    fs->isEOF = RkCustomFSIsEOF;
    fs->getStatus = RkCustomFSFileGetStatus;
    fs->fileExists = RkCustomFSFileExists;

    auto* files = static_cast<RkCustomFile*>(RkCalloc(static_cast<size_t>(maxNbOpenFiles), sizeof(RkCustomFile),
                                                      kMemoryHint));
    if (files == nullptr) {
        RkFree(fs);
        return nullptr;
    }
    for (int i = 0; i < maxNbOpenFiles; ++i) {
        files[i].file.fileSystem = fs;
        // 0 counts as an open handle in the tests below, so the zeroed records need -1 to read as
        // free.
        files[i].handle = -1;
    }
    // records() reads userData without a null check, so the table has to be in place before the
    // kit can ask for a file object.
    fs->userData = files;
    if (!rk::_rkFSInit(fs, maxNbOpenFiles, fileSystemName, deviceName)) {
        RkFree(files);
        RkFree(fs);
        return nullptr;
    }
    return fs;
}

RkFile* RkCustomFSGetFileObject(RkFileSystem* fileSystem, unsigned int index)
{
    // With 20 records, index 19 is the last one and 20 gives null.
    if (fileSystem == nullptr || index >= fileSystem->maxOpenFiles)
        return nullptr;
    return &records(fileSystem)[index].file;
}

RkUInt32 RkCustomFSFOpen(RkFileSystem* /*fileSystem*/, RkFile* file, const char* fileName, unsigned int flags)
{
    RkCustomFile* f = custom(file);
    char built[256];
    if (!buildName(fileName, built))
        return rkFILEERRORNAME;

    if (flags & rkFILEFLAGASYNC) {
        file->async = 1;
        file->status = rkFILESTATUSBUSY;
    } else {
        file->async = 0;
    }
    const char* mode = stdioMode(flags);

    vantor::LibcBridge* bridge = vantor::LibcBridge::getInstance();
    struct stat st;
    std::memset(&st, 0, sizeof(st));
    bool found = bridge->stat(built, &st) == 0;
    // The stat time is what tells the two routes apart; a path that stat does not find goes to
    // stdio, which may create it.
    if (found && st.st_mtim.tv_sec == vantor::LibcBridge::CACHE_TIME_STAMP) {
        // Served from the cache, read-only whatever the flags say.
        f->stream = nullptr;
        f->handle = bridge->open(built, 0);
        if (f->handle < 0) {
            f->handle = -1;
            file->errorCode = rkFILEERROROPEN;
            file->status = rkFILESTATUSCLOSED;
            return rkFILEERROROPEN;
        }
        file->errorCode = rkFILEERRORNONE;
        file->position = 0;
        file->length = static_cast<uint64_t>(st.st_size);
    } else {
        f->handle = -1;
        f->stream = vantor::bridgeFopen(built, mode);
        if (f->stream == nullptr) {
            file->errorCode = rkFILEERROROPEN;
            file->status = rkFILESTATUSCLOSED;
            return rkFILEERROROPEN;
        }
        // C leaves the starting position of an append stream to the library, so it is moved to the
        // end first: a 100-byte file then starts at position 100.
        if (mode[0] == 'a')
            std::fseek(f->stream, 0, SEEK_END);
        long pos = std::ftell(f->stream);
        file->errorCode = rkFILEERRORNONE;
        // ftell gives -1 on failure, which would become a huge unsigned position.
        file->position = pos > 0 ? static_cast<uint64_t>(pos) : 0;
        // A file that stdio has just created has no length yet.
        file->length = found && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    file->status = rkFILESTATUSREADY;
    return static_cast<RkUInt32>(file->errorCode);
}

void RkCustomFSFClose(RkFile* file)
{
    RkCustomFile* f = custom(file);
    // The handle and stream are reset once closed, so a second close only sets the status again.
    if (f->handle >= 0) {
        vantor::LibcBridge::getInstance()->close(f->handle);
        f->handle = -1;
    } else if (f->stream != nullptr) {
        std::fclose(f->stream);
        f->stream = nullptr;
    }
    file->status = rkFILESTATUSCLOSED;
}

RkUInt32 RkCustomFSFRead(RkFile* file, void* buffer, unsigned int count)
{
    RkCustomFile* f = custom(file);
    if (file->status != rkFILESTATUSREADY)
        return 0;
    if (file->async) {
        file->status = rkFILESTATUSBUSY;
        return 0;
    }
    file->status = rkFILESTATUSBUSY;
    long n = 0;
    if (f->handle >= 0)
        n = vantor::LibcBridge::getInstance()->read(f->handle, buffer, count);
    else if (f->stream != nullptr)
        n = static_cast<long>(std::fread(buffer, 1, count, f->stream));
    file->status = rkFILESTATUSREADY;
    // A bridge error counts as zero bytes, so the position never moves backwards here.
    if (n < 0)
        n = 0;
    file->position += static_cast<uint64_t>(n);
    return static_cast<RkUInt32>(n);
}

RkUInt32 RkCustomFSFWrite(RkFile* file, const void* buffer, unsigned int count)
{
    RkCustomFile* f = custom(file);
    if (file->async) {
        file->status = rkFILESTATUSBUSY;
        return 0;
    }
    file->status = rkFILESTATUSBUSY;
    size_t n = 0;
    if (f->handle >= 0)
        TN_LOG_ERROR("Cache is read only.");
    else if (f->stream != nullptr)
        n = std::fwrite(buffer, 1, count, f->stream);
    file->status = rkFILESTATUSREADY;
    file->position += n;
    return static_cast<RkUInt32>(n);
}

uint64_t RkCustomFSSetPosition(unsigned int /*unused*/, RkFile* file, int offset, RkFileSeekMethod method)
{
    RkCustomFile* f = custom(file);
    // The kit's methods are taken to be numbered one above the whence values: method 1 becomes 0,
    // which is SEEK_SET.
    int whence = static_cast<int>(method) - 1;
    long pos = -1;
    if (f->handle >= 0) {
        pos = vantor::LibcBridge::getInstance()->lseek(f->handle, offset, whence);
    } else if (f->stream != nullptr) {
        // fseek reports only success, so the new position comes from ftell; the bridge's lseek
        // returns it directly.
        if (std::fseek(f->stream, offset, whence) == 0)
            pos = std::ftell(f->stream);
    } else {
        return file->position;
    }
    // After a failed seek pos is still negative, and the old position is kept and returned.
    if (pos >= 0)
        file->position = static_cast<uint64_t>(static_cast<uint32_t>(pos));
    return file->position;
}

RkBool RkCustomFSIsEOF(RkFile* file)
{
    // An empty file has length 0 and is at its end as soon as it is open.
    return file->position >= file->length ? TRUE : FALSE;
}

RkInt32 RkCustomFSFSync(RkFile* file, int /*flags*/)
{
    return file->status;
}

RkBool RkCustomFSAbort(RkFile* file)
{
    RkCustomFSFClose(file);
    return TRUE;
}

RkInt32 RkCustomFSFileGetStatus(RkFile* file)
{
    return file->status;
}

RkBool RkCustomFSFileExists(RkFileSystem* /*fileSystem*/, const char* fileName)
{
    char built[256];
    if (!buildName(fileName, built))
        return FALSE;
    struct stat st;
    return vantor::LibcBridge::getInstance()->stat(built, &st) == 0 ? TRUE : FALSE;
}

// Frees the records but not the file system itself, which stays with the caller. Clearing userData
// makes a second call do nothing.
void RkCustomFSClose(RkFileSystem* fileSystem)
{
    if (fileSystem != nullptr && fileSystem->userData != nullptr) {
        RkCustomFile* files = records(fileSystem);
        for (RkUInt32 i = 0; i < fileSystem->maxOpenFiles; ++i) {
            if (files[i].handle >= 0 || files[i].stream != nullptr)
                RkCustomFSFClose(&files[i].file);
        }
        RkFree(files);
        fileSystem->userData = nullptr;
    }
}

namespace vantor {

bool registerCacheFileSystem()
{
    RkFileSystem* fs = RkCustomFSystemInit(20, "cache:", "psp");
    if (fs == nullptr)
        return false;
    if (!RkFSManagerRegister(fs)) {
        RkCustomFSClose(fs);
        RkFree(fs);
        return false;
    }
    return RkFSManagerSetDefaultFileSystem(fs) != FALSE;
}

std::uint64_t cachedFileSerial(const char* fileName)
{
    RkFileSystem* fs = RkFSManagerGetFileSystemFromFileName(fileName);
    char built[256];
    // Comparing fOpen shows whether the kit would route this name to the callbacks here; buildName
    // then gives the same path that RkCustomFSFOpen would look up.
    if (fs == nullptr || fs->fOpen != RkCustomFSFOpen || !buildName(fileName, built))
        return 0;
    // The bridge opens cached paths from the cache only while both hold.
    if (!LibcBridge::getInstance()->useCache || getBridgeSource() != &CacheFacade::kBridgeSource)
        return 0;
    return CacheFacade::getInstance()->getServedSerial(built);
}

} // namespace vantor
