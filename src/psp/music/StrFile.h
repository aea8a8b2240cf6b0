#pragma once

#include <string>

#include "sce_types.h"

namespace vantor {

// A music file opened on the memory stick, the disc or the development host.
struct StrFile {
    int fd;
    char device[8];
};

// The memory stick's folder of downloaded music.
extern const char* const kDownloadedMusicFolder;

// The name a file of the download folder (a path its listing gave) is
// listed by: "ms0:/" and the file's name in lower case, its last three
// characters made "mus".
std::string downloadedMusicName(const std::string& file);

// The file a name of the downloaded music stands for: the first file of the
// download folder's listing (sub-folders included, in the listing's order)
// listed by that name, in any letter case; any other path is the file itself.
std::string downloadedMusicFile(const char* path);

// 0, or the open's error (-1 on a device it does not know). A missing file
// is told in one line of its own.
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
