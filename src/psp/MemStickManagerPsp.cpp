/*
 * Puts the kernel's file calls behind a handle-based interface in which a negative result becomes
 * an exception, and tracks whether a memory stick is present. A handle from open() passes through
 * read() or write() and goes back through close(), which the caller still owes after a throw.
 * Saving a whole file takes a separate route through a temporary file, and folder listing recurses
 * with one open folder per level. Insertion state is set on the callback thread and polled here.
 */
#include <cstring>
#include <memory>

#include "psp/CallbackHandler.h"
#include "psp/MemStickManager.h"
#include "psp/PspTarnelLog.h"
#include "psp/Utils.h"
#include "psp_host.h"
#include "sce_io.h"

namespace vantor {

namespace {
const size_t kNameRecordSize = 269;  // 13-byte short name + 256-byte long name
}  // namespace

MemStickManager::MemStickManager() : callback(nullptr), lastInserted(false), memoryStickNew(false) {}

MemStickManager::~MemStickManager() {}

int MemStickManager::init()
{
    return 0;
}

// The access bits are tested in the order read, write, read-write, and the first one set wins. For
// example, MS_WRITE | MS_CREATE (0x0A) gives SCE_O_WRONLY | SCE_O_CREAT | SCE_O_TRUNC.
int MemStickManager::convertFlags(int flags)
{
    int result;
    if (flags & MS_READ) {
        result = SCE_O_RDONLY;
    } else if (flags & MS_WRITE) {
        result = SCE_O_WRONLY;
    } else if (flags & MS_READ_WRITE) {
        result = SCE_O_RDWR;
    } else {
        throw MemStickExceptionInvalidFlag();
    }
    if (flags & MS_CREATE) {
        result |= SCE_O_CREAT;
    }
    // A writable open without MS_APPEND empties an existing file, and that includes MS_READ_WRITE.
    if (!(flags & MS_READ)) {
        result |= (flags & MS_APPEND) ? SCE_O_APPEND : SCE_O_TRUNC;
    }
    return result;
}

int MemStickManager::open(const char* path, int flags)
{
    int converted = convertFlags(flags);
    int fd = sceIoOpen(path, converted, 0777);
    if (fd < 0) {
        throw MemStickExceptionOpen();
    }
    return fd;
}

int MemStickManager::read(int handle, char** data, int& size)
{
    if (size == -1) {
        sceIoLseek(handle, 0, SCE_SEEK_SET);
        SceOff end = sceIoLseek(handle, 0, SCE_SEEK_END);
        sceIoLseek(handle, 0, SCE_SEEK_SET);
        // The upper bound keeps the cast to int below from overflowing.
        if (end < 0 || end > 0x7FFFFFFF) {
            // No size to read: nothing is allocated.
            *data = nullptr;
            throw MemStickExceptionRead();
        }
        size = static_cast<int>(end);
    }
    if (size < 0) {
        *data = nullptr;
        throw MemStickExceptionRead();
    }
    *data = new char[static_cast<size_t>(size) + 1];
    // The array has one byte more than asked, so a size of 0 still yields an array to free. That
    // byte is not set, so the data is not a terminated string.
    int count = sceIoRead(handle, *data, static_cast<SceSize>(size));
    if (count < 0) {
        // *data keeps its array on this path, so the caller frees it after the exception too.
        throw MemStickExceptionRead();
    }
    // A read near the end of the file can return fewer bytes than asked; size then tells how many
    // are valid.
    size = count;
    return count;
}

// A short write is returned as a count, not thrown, so callers compare it with length.
int MemStickManager::write(int handle, const char* data, int length)
{
    int count = sceIoWrite(handle, data, static_cast<SceSize>(length));
    if (count < 0) {
        throw MemStickExceptionWrite();
    }
    return count;
}

int MemStickManager::close(int handle)
{
    if (sceIoClose(handle) < 0) {
        throw MemStickExceptionClose();
    }
    return 0;
}

int MemStickManager::replaceFile(const char* path, const char* data, int length)
{
    // The bytes go to a file this call creates (never one that is there), so
    // the file renamed over `path`, or removed on failure, is always its own.
    char temp[PSP_HOST_REPLACEMENT_PATH_SIZE];
    SceUID fd = pspHostOpenReplacement(path, temp, sizeof temp);
    if (fd < 0) {
        throw MemStickExceptionOpen();
    }
    int written = sceIoWrite(fd, data, static_cast<SceSize>(length));
    bool whole = written == length;
    // The close stands left of && so that it runs even after a failed write; its own failure also
    // spoils the result.
    whole = sceIoClose(fd) >= 0 && whole;
    if (!whole || sceIoRename(temp, path) < 0) {
        sceIoRemove(temp);
        throw MemStickExceptionWrite();
    }
    return written;
}

int MemStickManager::erase(const char* path)
{
    int result = sceIoRemove(path);
    if (result < 0) {
        throw MemStickExceptionErase();
    }
    return result;
}

int MemStickManager::createDir(const char* path)
{
    int result = sceIoMkdir(path, 0);
    if (result < 0) {
        throw MemStickExceptionCreatDir();
    }
    return result;
}

int MemStickManager::listDir(const char* dir, const char* ext, std::list<std::string>& list)
{
    return listDirAt(dir, ext, list, 0);
}

// Links are reported as files by the file layer, so they are never followed.
int MemStickManager::listDirAt(const char* dir, const char* ext, std::list<std::string>& list, int depth)
{
    SceUID folder = sceIoDopen(dir);
    if (folder < 0) {
        throw MemStickExceptionListDir();
    }
    std::unique_ptr<char[]> record(new char[kNameRecordSize]);

    std::string filter = ".";
    if (ext != nullptr) {
        filter += ext;
    }
    lowerString(filter);

    const std::string folderPath = dir;
    for (;;) {
        SceIoDirent entry;
        std::memset(&entry, 0, sizeof(entry));
        // Cleared for each entry, so that empty names below mean the device wrote nothing into the
        // record.
        std::memset(record.get(), 0, kNameRecordSize);
        entry.d_private = record.get();
        if (sceIoDread(folder, &entry) <= 0) {
            break;
        }
        const char* shortName = record.get();
        const char* longName = record.get() + 13;
        // A record the device did not fill: take the entry's own name.
        if (shortName[0] == '\0' && longName[0] == '\0') {
            longName = entry.d_name;
        }

        if (entry.d_stat.st_mode & SCE_STM_FDIR) {
            const char* sub = nullptr;
            // Skipping names with a leading dot keeps "." and ".." from sending the recursion back
            // into the same folders.
            if (longName[0] != '\0' && longName[0] != '.') {
                sub = longName;
            } else if (shortName[0] != '\0' && shortName[0] != '.') {
                sub = shortName;
            }
            // The listed folder has depth 0, so subfolders down to depth 16 are opened and those
            // at 17 are only logged.
            if (sub != nullptr && depth >= MAX_LIST_DEPTH) {
                TN_LOG_WARNING("'%s%s/' is too deep, not listed", folderPath.c_str(), sub);
            } else if (sub != nullptr) {
                try {
                    listDirAt((folderPath + sub + "/").c_str(), ext, list, depth + 1);
                } catch (const MemStickException&) {
                    // Each level closes its own folder before passing the exception up, so a
                    // failure deep down leaves none of them open.
                    sceIoDclose(folder);
                    throw;
                }
            }
        }

        std::string name = longName[0] != '\0' ? longName : shortName;
        // Shorter names would make name.size() - 4 wrap around below.
        if (name.size() < 4) {
            continue;
        }
        lowerString(name);
        if (ext != nullptr && name.compare(name.size() - 4, 4, filter) != 0) {
            continue;
        }
        list.push_front(folderPath + name);
    }

    if (sceIoDclose(folder) < 0) {
        throw MemStickExceptionListDir();
    }
    return static_cast<int>(list.size());
}

bool MemStickManager::isMemoryStickInserted()
{
    return CallbackHandler::isMemoryStickInserted();
}

void MemStickManager::setMemoryStickNew(bool isNew)
{
    memoryStickNew.store(isNew, std::memory_order_relaxed);
}

bool MemStickManager::isMemoryStickNew()
{
    return memoryStickNew.load(std::memory_order_relaxed);
}

void MemStickManager::setMemStickCallback(Callback cb)
{
    callback = cb;
}

// Meant to be polled: the callback runs only when the state differs from the last one reported. A
// change that happens while no callback is set is not recorded, so it is reported on the first
// check after one is set.
bool MemStickManager::checkMemStickCallback()
{
    if (callback != nullptr && isMemoryStickInserted() != lastInserted) {
        lastInserted = isMemoryStickInserted();
        return callback(lastInserted);
    }
    return true;
}

}  // namespace vantor
