// Rendering kit: file-system manager and files.
//
// File systems are registered with the manager, which owns them from then on:
// RkFSManagerClose calls each one's close callback and then frees its record with
// RkFree (so records must come from RkMalloc/RkCalloc). A file name that starts
// with a registered device name (e.g. "cache:") goes to that file system; any
// other name goes to the default file system unchanged.
#pragma once

#include "rk/rkcore.h"

// Open flags (RkFopen maps the stdio modes onto them).
enum RkFileOpenFlag : RkUInt32 {
    rkFILEFLAGREAD = 0x01,
    rkFILEFLAGWRITE = 0x02,
    rkFILEFLAGCREATE = 0x04,
    rkFILEFLAGAPPEND = 0x08,
    rkFILEFLAGASYNC = 0x10,
};

enum RkFileSeekMethod {
    rkFILESEEKSET = 1,
    rkFILESEEKCUR = 2,
    rkFILESEEKEND = 3,
};

enum RkFileStatus : RkInt32 {
    rkFILESTATUSCLOSED = 1,
    rkFILESTATUSREADY = 2,
    rkFILESTATUSBUSY = 3,  // busy, or failed
};

// Results of an open.
enum RkFileError : RkInt32 {
    rkFILEERRORNONE = 1,
    rkFILEERROROPEN = 3,
    rkFILEERRORNAME = 5,
};

struct RkFileSystem;

// The kit's part of a file record. A file system may use larger records (its own
// fields after this one) and hands them out through getFileObject.
struct RkFile {
    uint64_t length;
    uint64_t position;
    RkInt32 async;       // 1 for asynchronous access
    RkInt32 status;      // RkFileStatus (0 in a zeroed record counts as closed)
    RkInt32 errorCode;   // RkFileError of the last open
    RkFileSystem* fileSystem;
};

typedef RkFile* (*RkFSGetFileObjectFn)(RkFileSystem* fs, RkUInt32 index);
typedef void (*RkFSCloseFn)(RkFileSystem* fs);
// Returns an RkFileError; only rkFILEERRORNONE means the file is open.
typedef RkUInt32 (*RkFSFOpenFn)(RkFileSystem* fs, RkFile* file, const RkChar* name, RkUInt32 flags);
typedef void (*RkFSFCloseFn)(RkFile* file);
typedef RkUInt32 (*RkFSFReadFn)(RkFile* file, void* buffer, RkUInt32 count);
typedef RkUInt32 (*RkFSFWriteFn)(RkFile* file, const void* buffer, RkUInt32 count);
typedef uint64_t (*RkFSSetPositionFn)(RkUInt32 unused, RkFile* file, RkInt32 offset, RkFileSeekMethod method);
typedef RkInt32 (*RkFSFSyncFn)(RkFile* file, RkInt32 flags);
typedef RkBool (*RkFSAbortFn)(RkFile* file);
typedef RkBool (*RkFSIsEOFFn)(RkFile* file);
typedef RkInt32 (*RkFSGetStatusFn)(RkFile* file);
typedef RkBool (*RkFSFileExistsFn)(RkFileSystem* fs, const RkChar* name);

enum { rkFSNAMELENGTH = 32 };

struct RkFileSystem {
    RkFSGetFileObjectFn getFileObject;
    RkFSCloseFn close;
    RkFSFOpenFn fOpen;
    RkFSFCloseFn fClose;
    RkFSFReadFn fRead;
    RkFSFWriteFn fWrite;
    RkFSSetPositionFn setPosition;
    RkFSFSyncFn fSync;
    RkFSAbortFn abort;
    RkFSIsEOFFn isEOF;
    RkFSGetStatusFn getStatus;
    RkFSFileExistsFn fileExists;

    // Filled by _rkFSInit.
    RkChar name[rkFSNAMELENGTH];
    RkChar deviceName[rkFSNAMELENGTH];
    RkUInt32 maxOpenFiles;
    RkFileSystem* next;  // manager's list
    void* userData;      // free for the file system's own use
};

// ---------------------------------------------------------------- manager
// At most maxFileSystems registrations (< 0: no limit). Also registers the kit's own
// file system over the console's file calls (named "rkio", no device, not counted)
// and makes it the default. False when already open.
RkBool RkFSManagerOpen(RkInt32 maxFileSystems);
// Closes every registered file system (its close callback, then its record).
void RkFSManagerClose();
RkBool RkFSManagerIsOpen();
// False when the manager is closed, the name is taken or the limit is reached.
RkBool RkFSManagerRegister(RkFileSystem* fs);
// Removes a file system without closing it; the caller owns it again.
RkBool RkFSManagerUnregister(RkFileSystem* fs);
// fs must be registered (or null for none).
RkBool RkFSManagerSetDefaultFileSystem(RkFileSystem* fs);
RkFileSystem* RkFSManagerGetDefaultFileSystem();
RkFileSystem* RkFSManagerGetFileSystemFromName(const RkChar* name);
// The file system a file name goes to (by device prefix, else the default).
RkFileSystem* RkFSManagerGetFileSystemFromFileName(const RkChar* fileName);

// ---------------------------------------------------------------- helpers for file systems
namespace rk {
// Stores the name, device and record count and marks every record closed. False
// when the name is already registered or does not fit.
RkBool _rkFSInit(RkFileSystem* fs, RkInt32 maxOpenFiles, const RkChar* fileSystemName,
                 const RkChar* deviceName);
// The text after a registered device prefix ("cache:a/b" -> "a/b"); unchanged without one.
const RkChar* _rkGetFileNameFromDeviceName(const RkChar* name);
// dst = prefix + name with every '\\' and '/' turned into `separator`; false when it
// does not fit in dstSize bytes (dst then holds an empty string).
RkBool _rkFSBuildFileName(RkChar* dst, RkUInt32 dstSize, const RkChar* prefix, const RkChar* name,
                          RkChar separator);
}  // namespace rk

// ---------------------------------------------------------------- files
// mode: "r"/"rb" read, "r+" read/write, "w"/"wb" write (create), "w+", "a"/"ab" append.
RkFile* RkFopen(const RkChar* name, const RkChar* mode);
RkInt32 RkFclose(RkFile* file);
// Counts are in items of `size` bytes, as stdio's.
size_t RkFread(void* buffer, size_t size, size_t count, RkFile* file);
size_t RkFwrite(const void* buffer, size_t size, size_t count, RkFile* file);
// Reads a line of at most maxLen-1 characters; the line ends after '\n' and a '\r'
// just before it is dropped. Null at the end of the file.
RkChar* RkFgets(RkChar* buffer, RkInt32 maxLen, RkFile* file);
// whence: SEEK_SET/SEEK_CUR/SEEK_END. 0 on success, -1 on failure.
RkInt32 RkFseek(RkFile* file, long offset, RkInt32 whence);
long RkFtell(RkFile* file);
RkBool RkFeof(RkFile* file);
RkBool RkFexist(const RkChar* name);
