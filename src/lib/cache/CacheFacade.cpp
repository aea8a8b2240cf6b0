/*
 * Puts the loader and the cache table behind one set of calls. A lookup asks the table first and
 * waits for the loader just when the path is not there, then asks once more. A load checks the
 * table, creates a plain object or a container and passes it to the loader, either queued or
 * waited for. Memory supplied by a caller skips the loader and is set on a new object directly.
 * Files opened here hold a lock on their buffer until they are closed.
 */
#include "lib/cache/CacheFacade.h"

#include <sys/stat.h>

#include "lib/Buffer.h"
#include "lib/cache/FatCacheObject.h"
#include "lib/cache/Cache.h"
#include "lib/cache/CacheFile.h"
#include "lib/cache/CacheLog.h"
#include "lib/cache/CacheObject.h"
#include "lib/cache/Loader.h"
#include "psp/PspTarnelLog.h"
#include "psp/qdio.h"

namespace vantor {

namespace {

bool isScriptFile(const std::string& url)
{
    auto ends = [&url](const char* suffix, size_t n) {
        // The length test comes first, because for a shorter path the subtraction would wrap
        // around. For "a/b.pyc" the comparison starts at 7 - 4 = 3 and matches ".pyc". Case
        // matters.
        return url.size() >= n && url.compare(url.size() - n, n, suffix) == 0;
    };
    return ends(".py", 3) || ends(".pyo", 4) || ends(".pyc", 4);
}

} // namespace

CacheFacade::~CacheFacade() {}

int CacheFacade::openBuffer(const std::string& url, Buffer** out)
{
    // Scripts are refused before the lookup, so even a cached one is not served through here.
    if (isScriptFile(url))
        return CACHE_NOT_IN_CACHE;
    int res = Cache::getInstance()->openBuffer(url, out);
    // CACHE_NOT_LOADED is returned at once as well: an object that is in the table without a
    // buffer is not waited for.
    if (res != CACHE_NOT_IN_CACHE)
        return res;
    // The path may still be in the loader's queue, so its load is waited for before the second
    // lookup, whose result is final.
    Loader::getInstance()->sync(url);
    return Cache::getInstance()->openBuffer(url, out);
}

int CacheFacade::closeBuffer(const std::string& url)
{
    return Cache::getInstance()->closeBuffer(url);
}

int CacheFacade::getSize(const std::string& url, unsigned int* out)
{
    int res = Cache::getInstance()->getSize(url, out);
    if (res != CACHE_NOT_IN_CACHE)
        return res;
    // Called without a path here, so the wait is not limited to this file as it is in openBuffer.
    Loader::getInstance()->sync();
    return Cache::getInstance()->getSize(url, out);
}

int CacheFacade::openFile(const std::string& url, CacheFile** out)
{
    Buffer* buffer = nullptr;
    int res = openBuffer(url, &buffer);
    // The CacheFile takes over the lock that openBuffer obtained and gives it back when closed. On
    // failure the output is left untouched.
    if (res == CACHE_OK)
        *out = new CacheFile(buffer, url.c_str());
    return res;
}

const BridgeSource CacheFacade::kBridgeSource = {
    [](const std::string& path, BridgeStream** out) {
        // A local of the exact type is needed, as openFile cannot write through a BridgeStream
        // pointer. It starts as null, so a failed open hands null to the bridge.
        CacheFile* file = nullptr;
        int res = getInstance()->openFile(path, &file);
        *out = file;
        return res;
    },
    [](const std::string& path, unsigned int* out) { return getInstance()->getSize(path, out); },
};

int CacheFacade::startLoad(const std::string& url, bool fat, bool synchronous, bool logAsAsync)
{
    // An object already under this path counts as success, and nothing is loaded again or compared
    // with the file.
    if (Cache::getInstance()->getObject(url) != nullptr)
        return CACHE_OK;
    // Affects the log alone. loadFatAndWait passes true for both flags, so logSync is false and
    // the text reads like loadFat, while the load below is still synchronous.
    const bool logSync = synchronous && !logAsAsync;
    const char* operation = fat ? (logSync ? "loadFatSync" : "loadFat") : (logSync ? "loadSync" : "load");
    if (fat)
        CACHE_LOG_AS(operation, 1, "", logSync ? "Loading fat file '%s'... (sync)" : "Loading fat file '%s'...",
                     url.c_str());
    else
        CACHE_LOG_AS(operation, 1, "", synchronous ? "Loading file '%s'... (sync)" : "Loading file '%s'...",
                     url.c_str());

    // A synchronous load and a container report a missing file (or a folder)
    // now; the asynchronous load never reports one: the loader logs it.
    struct stat st;
    if ((synchronous || fat) && (qdIoStat(url.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
        return CACHE_LOAD_FAILED;

    CacheObject* object = fat ? FatCacheObject::create(url) : CacheObject::create(url);
    Loader* loader = Loader::getInstance();
    // The object is handed to the loader on both paths and not touched here afterwards.
    return synchronous ? loader->loadSync(*object) : loader->load(*object);
}

int CacheFacade::load(const std::string& url)
{
    return startLoad(url, false, false);
}

int CacheFacade::loadSync(const std::string& url)
{
    return startLoad(url, false, true);
}

int CacheFacade::loadFat(const std::string& url)
{
    return startLoad(url, true, false);
}

int CacheFacade::loadFatSync(const std::string& url)
{
    return startLoad(url, true, true);
}

int CacheFacade::loadFatAndWait(const std::string& url)
{
    return startLoad(url, true, true, true);
}

bool CacheFacade::isFatLoaded(const std::string& url)
{
    Cache* cache = Cache::getInstance();
    // Held across the lookup and the test, so the object cannot be removed between them. A path
    // that is not cached and an object that is no container both end as null in the cast and give
    // false.
    Lock guard(cache->getMutex());
    FatCacheObject* fat = dynamic_cast<FatCacheObject*>(cache->getObject(url));
    return fat != nullptr && fat->isAttached();
}

int CacheFacade::addObjectFromBuffer(const std::string& url, void* data, unsigned int size, bool isFat,
                                     OwnershipMode mode)
{
    // Returns before a Buffer exists, so even with OWNERSHIP_TAKE the memory still belongs to the
    // caller after this result.
    if (Cache::getInstance()->getObject(url) != nullptr)
        return CACHE_ALREADY_CACHED;
    CacheObject* object = isFat ? FatCacheObject::create(url) : CacheObject::create(url);
    Buffer* buffer;
    if (mode == OWNERSHIP_TAKE) {
        buffer = new Buffer(data, size, true);
    } else if (mode == OWNERSHIP_BORROW) {
        buffer = new Buffer(data, size, false);
    } else {
        buffer = new Buffer();
        buffer->createCopy(data, size, 1);
        // No data for a non-zero size means that the copy failed. An empty buffer is accepted.
        // Nothing has been handed over yet, so both new objects are deleted here.
        if (buffer->getData() == nullptr && size != 0) {
            delete buffer;
            delete object;
            return CACHE_LOAD_FAILED;
        }
    }
    object->setBuffer(buffer);
    return CACHE_OK;
}

int CacheFacade::unload(const std::string& url)
{
    TN_LOG(1, "Unloading '%s'", url.c_str());
    // A queued load of this path is dealt with first; otherwise it could put the object into the
    // cache just after the removal.
    Loader::getInstance()->sync(url);
    return Cache::getInstance()->removeUrl(url);
}

void CacheFacade::sync()
{
    Loader::getInstance()->sync();
}

std::uint64_t CacheFacade::getServedSerial(const std::string& url)
{
    // Scripts give 0 to match openBuffer, which refuses them.
    return isScriptFile(url) ? 0 : Cache::getInstance()->getSerial(url);
}

} // namespace vantor
