/*
 * Reads files on one worker thread fed by a message box. load() queues an object with its caller's
 * working folder; main() receives it, drops it when its URL is already cached, and otherwise has
 * doLoad() size, open and read the file and give the object its buffer. The counters pending and
 * completed, guarded by syncMutex, tell waiting callers how far the thread has got. Before init()
 * and after shutdown(), load() reads in the calling thread instead.
 */
#include "psp/cache/PspLoader.h"

#include <climits>
#include <sys/stat.h>

#include "lib/Buffer.h"
#include "lib/cache/Cache.h"
#include "lib/cache/CacheObject.h"
#include "psp/DiscReadRetry.h"
#include "psp/PspPowerLocker.h"
#include "psp/PspUmdManager.h"
#include "psp/qdio.h"
#include "psp_host.h"
#include "sce_io.h"
#include "sce_kernel.h"

namespace vantor {

namespace {

// The calling thread's working folder ("" when it has none).
std::string callerFolder()
{
    char folder[1024];
    int n = pspHostGetCwd(folder, sizeof folder);
    return n > 0 ? std::string(folder, static_cast<size_t>(n)) : std::string();
}

} // namespace

PspLoader::PspLoader()
    : box("TN loader msgbox"), threadId(-1), fd(-1), fileSize(-1), currentObject(nullptr), buffer(nullptr),
      pending(0), completed(0), accepting(false)
{
}

PspLoader::~PspLoader()
{
    shutdown();
}

void PspLoader::init()
{
    TN_LOG(1, "Initializing PSP loader thread");
    box.create();
    int id = sceKernelCreateThread("TN PspLoader thread", &PspLoader::main,
                                   18, 0x2000, 0, nullptr);
    if (id <= 0) {
        TN_LOG_ERROR("sceKernelCreateThread() failed (0x%X): files will be read synchronously",
                     static_cast<unsigned int>(id));
        box.release();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(syncMutex);
        accepting = true;
    }
    threadId = id;
    PspLoader* self = this;
    // The kernel copies the argument block to the new thread's stack, so the address of a local is
    // enough: main() reads the pointer from its own copy.
    int res = sceKernelStartThread(threadId, sizeof(self), &self);
    if (res < 0) {
        TN_LOG_ERROR("sceKernelStartThread() failed (0x%X): files will be read synchronously",
                     static_cast<unsigned int>(res));
        {
            std::lock_guard<std::mutex> guard(syncMutex);
            accepting = false;
        }
        sceKernelDeleteThread(threadId);
        threadId = -1;
        box.release();
    }
}

void PspLoader::shutdown()
{
    // Also covers a second call, such as the destructor's after an explicit shutdown, and an
    // init() that failed.
    if (threadId <= 0)
        return;
    {
        // The end message comes after everything queued before it.
        std::lock_guard<std::mutex> guard(syncMutex);
        accepting = false;
        box.send(Request());
    }
    // Files already queued are still read before the thread ends. The box is released only
    // afterwards, since main() receives from it until then.
    sceKernelWaitThreadEnd(threadId, nullptr);
    sceKernelDeleteThread(threadId);
    box.release();
    threadId = -1;
}

int PspLoader::load(CacheObject& object)
{
    bool running = false;
    bool queued = false;
    {
        // Sent under the lock, so that nothing can follow the end message of
        // a shutdown on another thread (sending never blocks).
        std::lock_guard<std::mutex> guard(syncMutex);
        running = accepting;
        // The thread may receive the request at once, but finished() needs syncMutex too, so
        // pending cannot be decremented before it is incremented here.
        if (running && box.send(Request{&object, callerFolder()})) {
            ++pending;
            queued = true;
        }
    }
    if (!running) {
        // No thread to hand it to: read it now.
        return Loader::loadSync(object);
    }
    // load() takes over the object, and a refused send leaves no thread to receive it, so it is
    // freed here.
    if (!queued)
        delete &object;
    return 0;
}

int PspLoader::loadSync(CacheObject& object)
{
    // Copied first, because the object may already have been deleted by the time sync() needs the
    // URL.
    const std::string url = object.getUrl();
    load(object);
    sync(url);
    return Cache::getInstance()->getObject(url) != nullptr ? 0 : 200;
}

// Called once per request received, whether the file was read, skipped or failed, so that pending
// gets back to 0 whatever the outcome.
void PspLoader::finished()
{
    {
        std::lock_guard<std::mutex> guard(syncMutex);
        --pending;
        ++completed;
    }
    syncCondition.notify_all();
}

void PspLoader::finishQueued()
{
    std::unique_lock<std::mutex> lock(syncMutex);
    syncCondition.wait(lock, [this] { return pending == 0; });
}

void PspLoader::sync(const std::string& url)
{
    if (Cache::getInstance()->getObject(url) != nullptr) {
        TN_LOG(1, "No need to wait for %s: Already in cache", url.c_str());
        return;
    }
    TN_LOG(1, "Waiting for URL %s", url.c_str());
    std::unique_lock<std::mutex> lock(syncMutex);
    for (;;) {
        if (pending == 0) {
            lock.unlock();
            // A file finished before pending reached 0 is already in the cache.
            if (Cache::getInstance()->getObject(url) != nullptr)
                TN_LOG(1, "!!! We got it! %s is loaded", url.c_str());
            else
                TN_LOG_WARNING("URL %s not loaded and not loading!", url.c_str());
            return;
        }
        TN_LOG(1, "...MessageBox is not empty yet...waiting for next loading completion...");
        // Taken under the same lock as the test of pending, so a completion cannot slip in unseen
        // before the wait. Only inequality is tested, so wrap-around of the unsigned count does no
        // harm.
        unsigned int seen = completed;
        syncCondition.wait(lock, [&] { return completed != seen; });
        TN_LOG(1, "...New file has been loaded");
        lock.unlock();
        bool cached = Cache::getInstance()->getObject(url) != nullptr;
        if (cached) {
            TN_LOG(1, "!!! We got it! %s is loaded", url.c_str());
            return;
        }
        lock.lock();
    }
}

int PspLoader::main(unsigned int /*size*/, void* argument)
{
    PspLoader* self = *static_cast<PspLoader**>(argument);
    PspUmdManager::getInstance()->setCwdForThisThread();
    std::string folder;
    for (;;) {
        Request request = self->box.receive();
        CacheObject* object = request.object;
        if (object == nullptr)
            break; // end message, or a box that is gone
        // The folder is changed only when it differs from the last request's. An empty one, or one
        // that cannot be entered, falls back to the default set at the start.
        if (request.folder != folder) {
            if (request.folder.empty() || sceIoChdir(request.folder.c_str()) < 0)
                PspUmdManager::getInstance()->setCwdForThisThread();
            folder = request.folder;
        }
        // The same URL can be queued twice before the first is read; the second object is then
        // dropped here.
        if (Cache::getInstance()->getObject(object->getUrl()) != nullptr) {
            TN_LOG(1, "'%s' already in cache - skipping it", object->getUrl().c_str());
            delete object;
        } else {
            TN_LOG(1, "loading %s ...", object->getUrl().c_str());
            self->doLoad(object);
        }
        self->finished();
        sceKernelCheckThreadStack();
    }
    return 0;
}

void PspLoader::doLoad(CacheObject* object)
{
    PowerLocker power;
    currentObject = object;
    currentUrl = object->getUrl();
    fileSize = getFileSize();

    bool ok = false;
    if (fileSize >= 0) {
        buffer = new Buffer(static_cast<unsigned int>(fileSize), 64);
        // An empty file needs no storage, so a null data pointer is accepted for it: readFile()
        // then loops zero times and succeeds with 0 of 0 bytes.
        if (buffer->getData() != nullptr || fileSize == 0) {
            if (openFile()) {
                ok = readFile();
                closeFile();
            }
        }
    }
    if (ok) {
        currentObject->setBuffer(buffer);
    } else {
        // Nothing is published for a file that could not be read whole.
        delete buffer;
        delete currentObject;
    }
    buffer = nullptr;
    currentObject = nullptr;
    currentUrl.clear();
}

int PspLoader::getFileSize()
{
    struct stat st;
    if (qdIoStat(currentUrl.c_str(), &st) < 0) {
        TN_LOG_ERROR("qdIoStat() failed! on '%s'", currentUrl.c_str());
        return -1;
    }
    if (st.st_size < 0 || st.st_size > INT_MAX) {
        TN_LOG_ERROR("qdIoStat() failed! on '%s'", currentUrl.c_str());
        return -1;
    }
    return static_cast<int>(st.st_size);
}

bool PspLoader::openFile()
{
    fd = qdIoOpen(currentUrl.c_str(), 0xF0001, 0);
    if (fd < 0) {
        TN_LOG_ERROR("qdIoOpen() failed! on '%s'", currentUrl.c_str());
        TN_LOG_ERROR("Maybe the file wasn't found in the cache/fatfiles, so here is a Cache::log() to check:");
        Cache::getInstance()->log();
        return false;
    }
    return true;
}

bool PspLoader::readFile()
{
    char* data = static_cast<char*>(buffer->getData());
    unsigned int size = buffer->getSize();
    unsigned int total = 0;
    int res = 0;
    while (total < size) {
        res = sceIoRead(fd, data + total, size - total);
        if (res < 0) {
            // A retry asks again for the bytes still missing, at the same place in the buffer, as
            // total has not moved.
            if (waitToRetryDiscRead(currentUrl))
                continue;
            TN_LOG_ERROR("sceIoRead() failed! on '%s'", currentUrl.c_str());
            break;
        }
        if (res == 0)
            break;
        total += static_cast<unsigned int>(res);
    }
    // Also catches a file that ends early: with size 100 and reads of 60 and then 0, total is 60
    // and the file is refused.
    if (total != size) {
        TN_LOG_ERROR("sceIoRead() did not read %d bytes as expected, but %d bytes, while reading '%s'",
                     static_cast<int>(size), res < 0 ? res : static_cast<int>(total), currentUrl.c_str());
        return false;
    }
    return true;
}

void PspLoader::closeFile()
{
    if (sceIoClose(fd) < 0)
        TN_LOG_ERROR("sceIoClose() failed! on '%s'", currentUrl.c_str());
    fd = -1;
}

} // namespace vantor
