/*
 * Reads a whole file into a Buffer and hands it to its cache object, all within the call. The
 * object is deleted on failure and also when its url is already cached; as the latter returns
 * CACHE_OK too, a caller must not rely on the object afterwards.
 */
#include "lib/cache/Loader.h"

#include <cstdio>
#include <sys/stat.h>

#include "lib/Buffer.h"
#include "lib/cache/Cache.h"
#include "lib/cache/CacheObject.h"
#include "psp/LibcBridge.h"
#include "psp/PspTarnelLog.h"

namespace vantor {

Loader::Loader() {}

Loader::~Loader() {}

int Loader::load(CacheObject& object)
{
    return loadSync(object);
}

int Loader::loadSync(CacheObject& object)
{
    const std::string url = object.getUrl();
    if (Cache::getInstance()->getObject(url) != nullptr) {
        TN_LOG(1, "'%s' already in cache - skipping it", url.c_str());
        delete &object;
        return CACHE_OK;
    }

    struct stat st;
    // The size is cast to unsigned int below, where 4294967296 bytes would become 0, so larger
    // files are refused here.
    if (LibcBridge::getInstance()->stat(url.c_str(), &st) != 0 || st.st_size < 0 || st.st_size > 0xFFFFFFFFll) {
        delete &object;
        return CACHE_LOAD_FAILED;
    }
    FILE* file = bridgeFopen(url.c_str(), "rb");
    if (file == nullptr) {
        delete &object;
        return CACHE_LOAD_FAILED;
    }
    unsigned int size = static_cast<unsigned int>(st.st_size);
    Buffer* buffer = new Buffer(size, 1);
    size_t got = 0;
    if (buffer->getData() != nullptr)
        got = std::fread(buffer->getData(), 1, size, file);
    std::fclose(file);
    // Nothing half-read is ever published.
    if (got != size || (buffer->getData() == nullptr && size != 0)) {
        delete buffer;
        delete &object;
        return CACHE_LOAD_FAILED;
    }
    object.setBuffer(buffer);
    return CACHE_OK;
}

void Loader::sync() {}

void Loader::sync(const std::string&) {}

void Loader::init() {}

void Loader::shutdown() {}

void Loader::finishQueued() {}

} // namespace vantor
