// The background loader: a thread that reads whole files into 64-byte
// aligned buffers and publishes them in the resource cache.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "lib/cache/Loader.h"
#include "psp/PspMessageBox.h"

class Buffer;

namespace vantor {

class CacheObject;

class PspLoader : public Loader {
public:
    PspLoader();
    ~PspLoader() override;

    int load(CacheObject& object) override;
    int loadSync(CacheObject& object) override;
    using Loader::sync;
    // Returns once the path is cached or nothing is queued or being read.
    void sync(const std::string& url) override;
    void init() override;
    void shutdown() override;
    void finishQueued() override;

    static int main(unsigned int size, void* argument);

    int getThreadId() const { return threadId; }

private:
    void doLoad(CacheObject* object);
    bool openFile();
    bool readFile();
    void closeFile();
    int getFileSize();
    void finished();

    // A file to read, with the working folder of the thread that asked for
    // it: relative paths are read from there. A null object ends the thread.
    struct Request {
        CacheObject* object = nullptr;
        std::string folder;
    };

    PspMessageBox<Request> box;
    int threadId;
    int fd;
    std::string currentUrl;
    int fileSize;
    CacheObject* currentObject;
    Buffer* buffer;

    // Files sent and not finished, and a count of finished ones.
    std::mutex syncMutex;
    std::condition_variable syncCondition;
    int pending;
    unsigned int completed;
    bool accepting;
};

} // namespace vantor
