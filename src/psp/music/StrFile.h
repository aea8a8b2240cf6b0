#pragma once

#include "sce_types.h"

namespace vantor {

// A music file opened on the memory stick, the disc or the development host.
struct StrFile {
    int fd;
    char device[8];
};

int strFileOpen(StrFile* file, const char* path, int flags);
int strFileClose(StrFile* file);
int strFileRead(StrFile* file, void* buffer, unsigned int size);
SceOff strFileLseek(StrFile* file, SceOff offset, int whence);
int strFileReadAsync(StrFile* file, void* buffer, unsigned int size);
// 0 when done (result in *result), 1 while busy.
int strFilePollAsync(StrFile* file, SceInt64* result);
int strFileWaitAsync(StrFile* file, SceInt64* result);
// Makes a disc read that waits for the disc give up.
void strFileRetryReadBreak();

}  // namespace vantor
