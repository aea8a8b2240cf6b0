// Rendering kit: the kit's own file system over the console's file calls.
// Names are used as given (no device of its own), '\\' becomes '/'.
#include "rk/rkfs.h"

#include <cstring>

#include "sce_io.h"

namespace rk {
RkFileSystem* _rkSceIoFileSystemCreate(RkInt32 maxOpenFiles);
}  // namespace rk

namespace {

struct SceIoFile {
    // Must stay first: the callbacks receive an RkFile pointer and cast it to the whole record.
    RkFile file;
    // Negative while no handle is open.
    SceUID fd;
};

struct SceIoFileSystem {
    RkFileSystem fs;  // first: the manager frees the whole record
    SceIoFile* files;
};

RkFile* getFileObject(RkFileSystem* fs, RkUInt32 index) {
    auto* self = reinterpret_cast<SceIoFileSystem*>(fs);
    // The array is gone after closeFs, and the index has to be checked here because RkFile records
    // carry no bounds.
    if (!self->files || index >= fs->maxOpenFiles) return nullptr;
    return &self->files[index].file;
}

// Closes the handles still open and frees the file array, but not the file system record. That is
// left to the caller, which frees it afterwards.
void closeFs(RkFileSystem* fs) {
    auto* self = reinterpret_cast<SceIoFileSystem*>(fs);
    if (self->files) {
        for (RkUInt32 i = 0; i < fs->maxOpenFiles; ++i) {
            SceIoFile& f = self->files[i];
            if (f.file.status == rkFILESTATUSREADY || f.file.status == rkFILESTATUSBUSY) {
                if (f.fd >= 0) sceIoClose(f.fd);
                f.fd = -1;
                f.file.status = rkFILESTATUSCLOSED;
            }
        }
    }
    RkFree(self->files);
    // From here on getFileObject returns null instead of pointing into freed memory.
    self->files = nullptr;
}

// Mode "w" becomes write-only, create and truncate; "a" becomes write-only, create and append;
// "r+" becomes read-write without create.
int sceFlags(RkUInt32 flags) {
    int out = 0;
    bool read = flags & rkFILEFLAGREAD;
    bool write = flags & (rkFILEFLAGWRITE | rkFILEFLAGAPPEND);
    if (read && write) out = SCE_O_RDWR;
    else if (write) out = SCE_O_WRONLY;
    else out = SCE_O_RDONLY;
    if (flags & rkFILEFLAGCREATE) out |= SCE_O_CREAT;
    // Append takes precedence over truncation, so existing content is kept.
    if (flags & rkFILEFLAGAPPEND) out |= SCE_O_APPEND;
    else if ((flags & rkFILEFLAGCREATE) && (flags & rkFILEFLAGWRITE)) out |= SCE_O_TRUNC;
    return out;
}

RkUInt32 fOpen(RkFileSystem*, RkFile* file, const RkChar* name, RkUInt32 flags) {
    auto* f = reinterpret_cast<SceIoFile*>(file);
    // Records are reused, so the previous file's handle and position are cleared before the first
    // failure exit.
    f->fd = -1;
    file->async = 0;
    file->position = 0;
    file->length = 0;
    char path[256];
    if (!rk::_rkFSBuildFileName(path, sizeof path, "", rk::_rkGetFileNameFromDeviceName(name), '/')) {
        file->errorCode = rkFILEERRORNAME;
        return rkFILEERRORNAME;
    }
    // Asynchronous access is refused, as are flags that ask for neither reading nor writing.
    if ((flags & rkFILEFLAGASYNC) || !(flags & (rkFILEFLAGREAD | rkFILEFLAGWRITE | rkFILEFLAGAPPEND))) {
        file->errorCode = rkFILEERROROPEN;
        return rkFILEERROROPEN;
    }
    SceUID fd = sceIoOpen(path, sceFlags(flags), 0644);
    if (fd < 0) {
        file->errorCode = rkFILEERROROPEN;
        return rkFILEERROROPEN;
    }
    // Seeking to the end yields the length. Append stays there; other modes go back to the start,
    // so position matches the handle.
    SceOff end = sceIoLseek(fd, 0, SCE_SEEK_END);
    SceOff start = (flags & rkFILEFLAGAPPEND) ? end : sceIoLseek(fd, 0, SCE_SEEK_SET);
    if (end < 0 || start < 0) {
        // The handle is not in the record yet, so no later close would reach it.
        sceIoClose(fd);
        file->errorCode = rkFILEERROROPEN;
        return rkFILEERROROPEN;
    }
    f->fd = fd;
    file->length = (uint64_t)end;
    file->position = (uint64_t)start;
    file->errorCode = rkFILEERRORNONE;
    file->status = rkFILESTATUSREADY;
    return rkFILEERRORNONE;
}

void fClose(RkFile* file) {
    auto* f = reinterpret_cast<SceIoFile*>(file);
    if (f->fd >= 0) sceIoClose(f->fd);
    // Keeps a repeated close from passing the same handle to sceIoClose again.
    f->fd = -1;
    file->status = rkFILESTATUSCLOSED;
}

RkUInt32 fRead(RkFile* file, void* buffer, RkUInt32 count) {
    auto* f = reinterpret_cast<SceIoFile*>(file);
    if (file->status != rkFILESTATUSREADY || f->fd < 0 || count == 0) return 0;
    int got = sceIoRead(f->fd, buffer, count);
    // End of file and read error both come back as 0 bytes, with the position unchanged.
    if (got <= 0) return 0;
    file->position += (uint64_t)got;
    return (RkUInt32)got;
}

RkUInt32 fWrite(RkFile* file, const void* buffer, RkUInt32 count) {
    auto* f = reinterpret_cast<SceIoFile*>(file);
    if (file->status != rkFILESTATUSREADY || f->fd < 0 || count == 0) return 0;
    int put = sceIoWrite(f->fd, buffer, count);
    if (put <= 0) return 0;
    file->position += (uint64_t)put;
    // Writing past the end grows the length: 4 bytes at position 10 of a 12-byte file make it 14.
    // Overwriting inside the file leaves it alone.
    if (file->position > file->length) file->length = file->position;
    return (RkUInt32)put;
}

uint64_t setPosition(RkUInt32, RkFile* file, RkInt32 offset, RkFileSeekMethod method) {
    auto* f = reinterpret_cast<SceIoFile*>(file);
    if (f->fd < 0) return file->position;
    int whence = method == rkFILESEEKCUR ? SCE_SEEK_CUR : method == rkFILESEEKEND ? SCE_SEEK_END : SCE_SEEK_SET;
    SceOff pos = sceIoLseek(f->fd, offset, whence);
    // A failed seek keeps the old position, which is then also the return value.
    if (pos >= 0) file->position = (uint64_t)pos;
    return file->position;
}

// Reads and writes finish within their own calls, so there is nothing to wait for.
RkInt32 fSync(RkFile* file, RkInt32) { return file->status; }

RkBool abortFile(RkFile* file) {
    fClose(file);
    return TRUE;
}

RkBool isEOF(RkFile* file) { return file->position >= file->length ? TRUE : FALSE; }

RkInt32 getStatus(RkFile* file) { return file->status; }

RkBool fileExists(RkFileSystem*, const RkChar* name) {
    char path[256];
    if (!rk::_rkFSBuildFileName(path, sizeof path, "", rk::_rkGetFileNameFromDeviceName(name), '/')) return FALSE;
    SceIoStat st;
    std::memset(&st, 0, sizeof st);
    if (sceIoGetstat(path, &st) < 0) return FALSE;
    // Compares just the type bits of the mode; a directory is reported as not existing.
    return (st.st_mode & SCE_STM_FMT) == SCE_STM_FDIR ? FALSE : TRUE;
}

}  // namespace

// Returns a record the caller owns until the manager accepts it. Allocation comes first, then
// handles and callbacks, and _rkFSInit last, since it uses them.
RkFileSystem* rk::_rkSceIoFileSystemCreate(RkInt32 maxOpenFiles) {
    if (maxOpenFiles <= 0) return nullptr;
    auto* self = static_cast<SceIoFileSystem*>(RkCalloc(1, sizeof(SceIoFileSystem), 0));
    if (!self) return nullptr;
    self->files = static_cast<SceIoFile*>(RkCalloc((size_t)maxOpenFiles, sizeof(SceIoFile), 0));
    if (!self->files) {
        RkFree(self);
        return nullptr;
    }
    // The zeroed memory would otherwise hold 0, which the fd >= 0 checks take for an open handle.
    for (RkInt32 i = 0; i < maxOpenFiles; ++i) self->files[i].fd = -1;
    RkFileSystem* fs = &self->fs;
    // Must be set before _rkFSInit, which calls it to mark each file record closed.
    fs->getFileObject = getFileObject;
    fs->close = closeFs;
    fs->fOpen = fOpen;
    fs->fClose = fClose;
    fs->fRead = fRead;
    fs->fWrite = fWrite;
    fs->setPosition = setPosition;
    fs->fSync = fSync;
    fs->abort = abortFile;
    fs->isEOF = isEOF;
    fs->getStatus = getStatus;
    fs->fileExists = fileExists;
    // Fails when a file system of this name is already registered.
    if (!rk::_rkFSInit(fs, maxOpenFiles, "rkio", "")) {
        closeFs(fs);
        RkFree(self);
        return nullptr;
    }
    return fs;
}
