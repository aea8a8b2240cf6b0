// The C library's file layer: a handle space of its own (0-2 the standard
// streams, 3000 and up the open files), served from the resource cache when
// the cache holds a file and from the console's file calls otherwise.
#pragma once

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "psp/Singleton.h"

namespace vantor {

class BridgeStream;

class LibcBridge : public tn::util::Singleton<LibcBridge> {
public:
    enum FileType {
        TYPE_FREE = 0,
        TYPE_SYSTEM = 1,
        TYPE_CACHE = 2,
        TYPE_STREAM = 3,
    };

    struct File {
        int type = TYPE_FREE;
        std::string path;
        int fd = -1;
        BridgeStream* cacheFile = nullptr;
    };

    static const int FIRST_HANDLE = 3000;
    // Time stamp of every file the cache serves (atime, mtime, ctime).
    static const long CACHE_TIME_STAMP = 0xCAC40;

    LibcBridge();
    ~LibcBridge() override;

    int open(const char* path, int flags);
    int close(int handle);
    int stat(const char* path, struct stat* st);
    int fstat(int handle, struct stat* st);
    int read(int handle, void* buffer, unsigned int count);
    int write(int handle, const void* buffer, unsigned int count);
    long lseek(int handle, long offset, int whence);
    int isatty(int handle);
    int sceOpen(const std::string& path, int flags);
    File* getFile(int handle);
    int getHandleType(int handle);
    void removeFile(int handle);

    bool useCache;

private:
    int allocateHandle(const File& file);

    std::recursive_mutex tableMutex;
    std::deque<File> files;
    std::deque<int> freedHandles;
    File standardStreams[3];
};

// Writes the first line to each standard stream (creating the bridge).
void initLibcIO();

// A stdio stream over a bridge handle ("r", "w", "a", with "+" and "b").
FILE* bridgeFopen(const char* path, const char* mode);

} // namespace vantor

// C-facing entry points: -1 with errno set on failure (EBADF for a bad handle).
extern "C" {
int tarnel_open(const char* path, int flags, ...);
int tarnel_close(int fd);
int tarnel_stat(const char* path, struct stat* st);
int tarnel_fstat(int fd, struct stat* st);
int tarnel_read(int fd, void* buffer, unsigned int count);
int tarnel_write(int fd, const void* buffer, unsigned int count);
long tarnel_lseek(int fd, long offset, int whence);
int tarnel_isatty(int fd);
int tarnel_unlink(const char* path);
int tarnel_rename(const char* oldPath, const char* newPath);
int tarnel_sigfillset(void* set);
int tarnel_fcntl(int fd, int cmd, ...);
int tarnel_link(const char* oldPath, const char* newPath);
int tarnel_kill(int pid, int sig);
int tarnel_getpid(void);
int tarnel_fork(void);
int tarnel_wait(int* status);
int tarnel_execve(const char* path, char* const argv[], char* const envp[]);
long tarnel_times(void* buffer);
int tarnel_sigprocmask(int how, const void* set, void* oldSet);
void* tarnel_memcpy(void* destination, const void* source, size_t n);
}
