// The rendering kit's "cache:" file system: files the resource cache holds
// are read through the libc bridge from memory, others through stdio.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rk/rkfs.h"

// File records of the "cache:" file system: the kit's record, then ours.
struct RkCustomFile {
    RkFile file;
    FILE* stream;  // a file opened through stdio, else null
    int handle;    // a libc bridge handle, else -1
};

RkFileSystem* RkCustomFSystemInit(int maxNbOpenFiles, const char* deviceName, const char* fileSystemName);
RkFile* RkCustomFSGetFileObject(RkFileSystem* fileSystem, unsigned int index);
RkUInt32 RkCustomFSFOpen(RkFileSystem* fileSystem, RkFile* file, const char* fileName, unsigned int flags);
void RkCustomFSFClose(RkFile* file);
RkUInt32 RkCustomFSFRead(RkFile* file, void* buffer, unsigned int count);
RkUInt32 RkCustomFSFWrite(RkFile* file, const void* buffer, unsigned int count);
uint64_t RkCustomFSSetPosition(unsigned int unused, RkFile* file, int offset, RkFileSeekMethod method);
RkBool RkCustomFSIsEOF(RkFile* file);
RkInt32 RkCustomFSFSync(RkFile* file, int flags);
RkBool RkCustomFSAbort(RkFile* file);
RkInt32 RkCustomFSFileGetStatus(RkFile* file);
RkBool RkCustomFSFileExists(RkFileSystem* fileSystem, const char* fileName);
void RkCustomFSClose(RkFileSystem* fileSystem);

namespace vantor {

// Builds "cache:" (20 files, file system "psp"), registers it with the kit's
// file-system manager and makes it the default. False when any step fails.
bool registerCacheFileSystem();

// The serial number of the cached object whose bytes the kit's readers get
// for fileName now (through "cache:" and the libc bridge), or 0 when they
// would read the file from anywhere else.
std::uint64_t cachedFileSerial(const char* fileName);

} // namespace vantor
