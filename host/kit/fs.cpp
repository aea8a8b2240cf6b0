// Rendering kit: file-system manager, helpers for file systems, and files.
#include "rk/rkfs.h"

#include <climits>
#include <cstdio>
#include <cstring>

// The kit's own file system over the console's file calls (fs_sceio.cpp).
namespace rk {
RkFileSystem* _rkSceIoFileSystemCreate(RkInt32 maxOpenFiles);
}  // namespace rk

namespace {

// Registered file systems form a list linked through their own next fields. count is the length of
// that list, and defaultFs is null or one of its members.
struct Manager {
    bool open = false;
    // Negative means no limit.
    RkInt32 maxFileSystems = -1;
    RkInt32 count = 0;
    RkFileSystem* first = nullptr;
    RkFileSystem* defaultFs = nullptr;
};
Manager g_manager;

constexpr RkInt32 kDefaultMaxOpenFiles = 32;

bool isRegistered(const RkFileSystem* fs) {
    for (RkFileSystem* it = g_manager.first; it; it = it->next)
        if (it == fs) return true;
    return false;
}

// Matches the device name as a prefix, in registration order, and the first hit wins: with "cd"
// registered before "cd0:", the name "cd0:x" goes to "cd". Empty device names are skipped because
// a zero-length compare would match every file name.
RkFileSystem* findByDevice(const RkChar* fileName) {
    if (!fileName) return nullptr;
    for (RkFileSystem* it = g_manager.first; it; it = it->next) {
        size_t len = std::strlen(it->deviceName);
        if (len > 0 && std::strncmp(fileName, it->deviceName, len) == 0) return it;
    }
    return nullptr;
}

bool copyName(RkChar* dst, const RkChar* src) {
    if (!src) src = "";
    size_t len = std::strlen(src);
    // The terminator needs a place too, so a name of exactly rkFSNAMELENGTH characters is refused,
    // with dst untouched.
    if (len >= rkFSNAMELENGTH) return false;
    std::memcpy(dst, src, len + 1);
    return true;
}

// stdio mode -> open flags; 0 when the mode is not understood.
RkUInt32 flagsFromMode(const RkChar* mode) {
    if (!mode) return 0;
    char kind = 0;
    bool plus = false;
    for (const RkChar* p = mode; *p; ++p) {
        switch (*p) {
        case 'r':
        case 'w':
        case 'a':
            // A second kind letter makes the mode invalid. Position does not matter otherwise:
            // "+rb" gives the same flags as "rb+".
            if (kind) return 0;
            kind = *p;
            break;
        case '+': plus = true; break;
        case 'b':
        case 't': break;
        default: return 0;
        }
    }
    switch (kind) {
    case 'r': return plus ? (rkFILEFLAGREAD | rkFILEFLAGWRITE) : rkFILEFLAGREAD;
    case 'w': return plus ? (rkFILEFLAGREAD | rkFILEFLAGWRITE | rkFILEFLAGCREATE)
                          : (rkFILEFLAGWRITE | rkFILEFLAGCREATE);
    // "a+" is refused. Plain "a" carries the append flag without the write flag, so a file system
    // has to take append as a request for write access.
    case 'a': return plus ? 0 : (rkFILEFLAGCREATE | rkFILEFLAGAPPEND);
    default: return 0;
    }
}

// Gate for the calls on open files. Status 0 is a record that was never set up, and such a record
// counts as free in RkFopen, just like a closed one.
bool usable(const RkFile* file) {
    return file && file->fileSystem && file->status != 0 && file->status != rkFILESTATUSCLOSED;
}

}  // namespace

// ---------------------------------------------------------------- manager

RkBool RkFSManagerOpen(RkInt32 maxFileSystems) {
    if (g_manager.open) return FALSE;
    g_manager = Manager();
    // Must come before the registration below, which refuses while the manager is closed.
    g_manager.open = true;
    // The kit's own file system does not count against the limit.
    g_manager.maxFileSystems = maxFileSystems < 0 ? -1 : maxFileSystems + 1;
    // A null result is tolerated: the manager still opens, but without a default file system.
    RkFileSystem* own = rk::_rkSceIoFileSystemCreate(kDefaultMaxOpenFiles);
    if (own) {
        if (RkFSManagerRegister(own))
            g_manager.defaultFs = own;
        else {
            // A refused registration leaves ownership here, so the record is closed and then
            // freed, in the same order as in RkFSManagerClose.
            if (own->close) own->close(own);
            RkFree(own);
        }
    }
    return TRUE;
}

void RkFSManagerClose() {
    if (!g_manager.open) return;
    RkFileSystem* it = g_manager.first;
    // Reset before the callbacks run, so a close function that calls back into the manager finds
    // it closed and empty. The old list is reachable only through the local pointer.
    g_manager = Manager();
    while (it) {
        // Read before the record is freed.
        RkFileSystem* next = it->next;
        if (it->close) it->close(it);
        RkFree(it);
        it = next;
    }
}

RkBool RkFSManagerIsOpen() { return g_manager.open ? TRUE : FALSE; }

// On success the manager owns the record and releases it with RkFree when it closes, so it must
// come from the matching allocator. On refusal it stays with the caller.
RkBool RkFSManagerRegister(RkFileSystem* fs) {
    if (!g_manager.open || !fs || isRegistered(fs)) return FALSE;
    if (g_manager.maxFileSystems >= 0 && g_manager.count >= g_manager.maxFileSystems) return FALSE;
    if (fs->name[0] == '\0' || RkFSManagerGetFileSystemFromName(fs->name)) return FALSE;
    // Device names must be unique too, except that several file systems may have none.
    if (fs->deviceName[0] != '\0') {
        for (RkFileSystem* it = g_manager.first; it; it = it->next)
            if (std::strcmp(it->deviceName, fs->deviceName) == 0) return FALSE;
    }
    fs->next = nullptr;
    // Appended at the end, because list order decides which device prefix is tried first.
    RkFileSystem** tail = &g_manager.first;
    while (*tail) tail = &(*tail)->next;
    *tail = fs;
    ++g_manager.count;
    return TRUE;
}

// Hands the record back to the caller without closing or freeing it. Walking the links rather than
// the records lets the first entry be removed like any other.
RkBool RkFSManagerUnregister(RkFileSystem* fs) {
    for (RkFileSystem** it = &g_manager.first; *it; it = &(*it)->next) {
        if (*it == fs) {
            *it = fs->next;
            fs->next = nullptr;
            --g_manager.count;
            // No other file system takes over as default. Names that match no device then find
            // nothing until a new default is set.
            if (g_manager.defaultFs == fs) g_manager.defaultFs = nullptr;
            return TRUE;
        }
    }
    return FALSE;
}

RkBool RkFSManagerSetDefaultFileSystem(RkFileSystem* fs) {
    if (!g_manager.open) return FALSE;
    // Null is accepted and clears the default; anything else must be registered, so the default
    // cannot be a record unknown to the manager.
    if (fs && !isRegistered(fs)) return FALSE;
    g_manager.defaultFs = fs;
    return TRUE;
}

RkFileSystem* RkFSManagerGetDefaultFileSystem() { return g_manager.defaultFs; }

RkFileSystem* RkFSManagerGetFileSystemFromName(const RkChar* name) {
    if (!name) return nullptr;
    for (RkFileSystem* it = g_manager.first; it; it = it->next)
        if (std::strcmp(it->name, name) == 0) return it;
    return nullptr;
}

RkFileSystem* RkFSManagerGetFileSystemFromFileName(const RkChar* fileName) {
    if (!g_manager.open || !fileName) return nullptr;
    RkFileSystem* fs = findByDevice(fileName);
    return fs ? fs : g_manager.defaultFs;
}

// ---------------------------------------------------------------- helpers

RkBool rk::_rkFSInit(RkFileSystem* fs, RkInt32 maxOpenFiles, const RkChar* fileSystemName, const RkChar* deviceName) {
    if (!fs || maxOpenFiles < 0 || !fileSystemName || fileSystemName[0] == '\0') return FALSE;
    if (RkFSManagerGetFileSystemFromName(fileSystemName)) return FALSE;
    // Both names are checked in local buffers first, so one that is too long leaves the file
    // system unchanged.
    RkChar name[rkFSNAMELENGTH], device[rkFSNAMELENGTH];
    if (!copyName(name, fileSystemName) || !copyName(device, deviceName)) return FALSE;
    std::memcpy(fs->name, name, sizeof name);
    std::memcpy(fs->deviceName, device, sizeof device);
    // Set before the loop below, since getFileObject may check its index against this limit. The
    // callback itself must be installed before this function is called.
    fs->maxOpenFiles = (RkUInt32)maxOpenFiles;
    fs->next = nullptr;
    if (fs->getFileObject) {
        for (RkUInt32 i = 0; i < fs->maxOpenFiles; ++i) {
            RkFile* file = fs->getFileObject(fs, i);
            if (!file) continue;
            file->fileSystem = fs;
            file->status = rkFILESTATUSCLOSED;
        }
    }
    return TRUE;
}

const RkChar* rk::_rkGetFileNameFromDeviceName(const RkChar* name) {
    if (!name) return nullptr;
    RkFileSystem* fs = findByDevice(name);
    // Points into the caller's string, so it lives only as long as that does. Without a device
    // match the whole name comes back.
    return fs ? name + std::strlen(fs->deviceName) : name;
}

RkBool rk::_rkFSBuildFileName(RkChar* dst, RkUInt32 dstSize, const RkChar* prefix, const RkChar* name, RkChar separator) {
    if (!dst || dstSize == 0) return FALSE;
    if (!prefix) prefix = "";
    if (!name) name = "";
    size_t prefixLen = std::strlen(prefix), nameLen = std::strlen(name);
    // Counts the terminator: a prefix of 3 and a name of 4 need 8 bytes. With 7 the result is an
    // empty string and FALSE, not a shortened path.
    if (prefixLen + nameLen + 1 > dstSize) {
        dst[0] = '\0';
        return FALSE;
    }
    std::memcpy(dst, prefix, prefixLen);
    std::memcpy(dst + prefixLen, name, nameLen + 1);
    // Runs over the joined string, so separators in the prefix are changed as well.
    for (RkChar* p = dst; *p; ++p)
        if (*p == '\\' || *p == '/') *p = separator;
    return TRUE;
}

// ---------------------------------------------------------------- files

RkFile* RkFopen(const RkChar* name, const RkChar* mode) {
    RkUInt32 flags = flagsFromMode(mode);
    if (!name || flags == 0) return nullptr;
    RkFileSystem* fs = RkFSManagerGetFileSystemFromFileName(name);
    if (!fs || !fs->getFileObject || !fs->fOpen) return nullptr;
    RkFile* file = nullptr;
    // Takes the first free record. With all maxOpenFiles records in use the open fails.
    for (RkUInt32 i = 0; i < fs->maxOpenFiles && !file; ++i) {
        RkFile* candidate = fs->getFileObject(fs, i);
        if (candidate && (candidate->status == 0 || candidate->status == rkFILESTATUSCLOSED)) file = candidate;
    }
    if (!file) return nullptr;
    // Set before the callback, so fOpen already sees a record tied to its file system.
    file->fileSystem = fs;
    RkUInt32 result = fs->fOpen(fs, file, name, flags);
    if (result != (RkUInt32)rkFILEERRORNONE) {
        // A failed open never leaves the record in use.
        file->status = rkFILESTATUSCLOSED;
        return nullptr;
    }
    // Covers an fOpen that succeeds without setting a status. Otherwise the record could still
    // look free and be given to the next open.
    if (file->status != rkFILESTATUSREADY && file->status != rkFILESTATUSBUSY) file->status = rkFILESTATUSREADY;
    return file;
}

RkInt32 RkFclose(RkFile* file) {
    if (!usable(file)) return -1;
    if (file->fileSystem->fClose) file->fileSystem->fClose(file);
    // Set here too, as fClose is optional. The record belongs to the file system and is reused,
    // not freed; a second close returns -1.
    file->status = rkFILESTATUSCLOSED;
    return 0;
}

size_t RkFread(void* buffer, size_t size, size_t count, RkFile* file) {
    if (!usable(file) || !buffer || size == 0 || count == 0 || !file->fileSystem->fRead) return 0;
    // The byte count passed on is 32 bits wide. Size 4 allows a count up to 0x3FFFFFFF; 0x40000000
    // would wrap to 0 and is refused.
    if (count > UINT32_MAX / size) return 0;
    RkUInt32 got = file->fileSystem->fRead(file, buffer, (RkUInt32)(size * count));
    // Counts whole items: 10 bytes at size 4 return 2, although the read took all 10.
    return got / size;
}

size_t RkFwrite(const void* buffer, size_t size, size_t count, RkFile* file) {
    if (!usable(file) || !buffer || size == 0 || count == 0 || !file->fileSystem->fWrite) return 0;
    if (count > UINT32_MAX / size) return 0;
    RkUInt32 put = file->fileSystem->fWrite(file, buffer, (RkUInt32)(size * count));
    return put / size;
}

RkChar* RkFgets(RkChar* buffer, RkInt32 maxLen, RkFile* file) {
    if (!buffer || maxLen <= 0 || !usable(file) || !file->fileSystem->fRead) return nullptr;
    RkInt32 n = 0;
    // Keeps one place for the terminator; with maxLen 1 nothing is read and the result is null.
    while (n < maxLen - 1) {
        RkChar c;
        // Reads byte by byte so that the file position ends right after the newline.
        if (file->fileSystem->fRead(file, &c, 1) != 1) break;
        // Folds CR LF into one newline: "ab\r\n" is returned as "ab\n". n stays as it is because
        // the newline takes the place of the CR.
        if (c == '\n' && n > 0 && buffer[n - 1] == '\r') {
            buffer[n - 1] = '\n';
            break;
        }
        buffer[n++] = c;
        if (c == '\n') break;
    }
    if (n == 0) {
        buffer[0] = '\0';
        return nullptr;
    }
    buffer[n] = '\0';
    return buffer;
}

RkInt32 RkFseek(RkFile* file, long offset, RkInt32 whence) {
    if (!usable(file) || !file->fileSystem->setPosition) return -1;
    // long can be wider than the 32-bit offset that setPosition takes, so larger values are
    // refused rather than cut.
    if (offset < INT32_MIN || offset > INT32_MAX) return -1;
    RkFileSeekMethod method;
    switch (whence) {
    case SEEK_SET: method = rkFILESEEKSET; break;
    case SEEK_CUR: method = rkFILESEEKCUR; break;
    case SEEK_END: method = rkFILESEEKEND; break;
    default: return -1;
    }
    file->fileSystem->setPosition(0, file, (RkInt32)offset, method);
    return 0;
}

long RkFtell(RkFile* file) { return usable(file) ? (long)file->position : -1; }

RkBool RkFeof(RkFile* file) {
    // An unusable file counts as ended, so a loop that reads until the end stops.
    if (!usable(file)) return TRUE;
    if (file->fileSystem->isEOF) return file->fileSystem->isEOF(file);
    return file->position >= file->length ? TRUE : FALSE;
}

RkBool RkFexist(const RkChar* name) {
    RkFileSystem* fs = RkFSManagerGetFileSystemFromFileName(name);
    if (!fs || !fs->fileExists) return FALSE;
    return fs->fileExists(fs, name) ? TRUE : FALSE;
}
