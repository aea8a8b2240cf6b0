#pragma once

#include <atomic>
#include <exception>
#include <list>
#include <string>

#include "psp/Singleton.h"

namespace vantor {

// Files on the memory stick (and any device path the file calls accept).
// Failures are thrown as the MemStickException family.
class MemStickManager
    : public tn::util::Singleton<MemStickManager, tn::util::DefaultCreationPolicy<MemStickManager>> {
public:
    class MemStickException : public std::exception {
    public:
        ~MemStickException() override {}
    };
    class MemStickExceptionOpen : public MemStickException {};
    class MemStickExceptionRead : public MemStickException {};
    class MemStickExceptionWrite : public MemStickException {};
    class MemStickExceptionClose : public MemStickException {};
    class MemStickExceptionErase : public MemStickException {};
    class MemStickExceptionInvalidFlag : public MemStickException {};
    class MemStickExceptionListDir : public MemStickException {};
    class MemStickExceptionCreatDir : public MemStickException {};
    class MemStickExceptionInvalidPath : public MemStickException {};
    class MemStickExceptionNoMemStick : public MemStickException {};

    // Portable open flags.
    enum {
        MS_READ = 0x01,
        MS_WRITE = 0x02,
        MS_READ_WRITE = 0x04,
        MS_CREATE = 0x08,
        MS_APPEND = 0x10,
    };

    typedef bool (*Callback)(bool inserted);

    MemStickManager();
    ~MemStickManager() override;

    int init();

    int open(const char* path, int flags);
    // size -1 reads the whole file. *data gets a new[] array the caller frees.
    int read(int handle, char** data, int& size);
    int write(int handle, const char* data, int length);
    int close(int handle);
    // Writes a whole file: the bytes go to a new file of a name of its own in
    // the same folder, which is renamed over `path` once every byte is in and
    // on the disk. On any failure the new file is removed and `path` stays as
    // it was; throws MemStickExceptionOpen when no new file can be made or
    // `path` is a file an open for writing would refuse, else
    // MemStickExceptionWrite. Returns `length`.
    int replaceFile(const char* path, const char* data, int length);
    int erase(const char* path);
    int createDir(const char* path);
    // Adds the path of every file under dir whose name ends in "." + ext (any
    // name when ext is null): dir and the name joined as given, so dir should
    // end in "/". Returns the list's size.
    int listDir(const char* dir, const char* ext, std::list<std::string>& list);

    bool isMemoryStickInserted();
    void setMemoryStickNew(bool isNew);
    bool isMemoryStickNew();
    void setMemStickCallback(Callback cb);
    bool checkMemStickCallback();

    // The system open flags for the portable ones; throws on no access bit.
    static int convertFlags(int flags);

    // Folders deeper than this below the listed one are not descended.
    static const int MAX_LIST_DEPTH = 16;

private:
    int listDirAt(const char* dir, const char* ext, std::list<std::string>& list, int depth);

    Callback callback;
    bool lastInserted;
    std::atomic<bool> memoryStickNew;
};

}  // namespace vantor
