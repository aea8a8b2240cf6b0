/*
 * Keeps one cached file's buffer together with a count of its readers. An object starts empty;
 * setBuffer takes ownership of the buffer, marks the object loaded and then hands it to the Cache
 * through onSetBuffer. From then on each lock() has to be matched by an unlock(). The lock count
 * is a plain int, so callers have to serialise access to an object.
 */
#include "lib/cache/CacheObject.h"

#include <atomic>
#include <string>

#include "lib/Buffer.h"
#include "lib/cache/Cache.h"
#include "lib/cache/CacheLog.h"

namespace vantor {

namespace {

// Starts at 1 because 0 means no cached object in cachedFileSerial.
std::atomic<std::uint64_t> nextSerial{1};

} // namespace

CacheObject* CacheObject::create(const std::string& url)
{
    return new CacheObject(url);
}

CacheObject::CacheObject(const std::string& url)
    : loaded(false), lockCount(0), beenLocked(false), buffer(nullptr), url(url), parent(nullptr), retired(false),
      retiredMembers(0), serial(nextSerial.fetch_add(1, std::memory_order_relaxed))
{
}

CacheObject::~CacheObject()
{
    if (lockCount > 0)
        CACHE_LOG_AS("CacheObject", 0, "TARNEL ERROR: ", "tried to delete a locked object : '%s'", url.c_str());
    // Members still listed here belong to an object deleted outside the cache.
    while (!subObjects.empty()) {
        CacheObject* member = subObjects.front();
        // Taken off the list before removal, so the loop moves on whatever happens to the member.
        subObjects.pop_front();
        Cache::getInstance()->removeObject(member);
    }
    delete buffer;
}

int CacheObject::setBuffer(Buffer* newBuffer)
{
    // A second buffer is refused and stays with the caller.
    if (buffer != nullptr) {
        TN_LOG_ERROR("setBuffer() called twice on '%s'", url.c_str());
        return CACHE_BUFFER_SET_TWICE;
    }
    buffer = newBuffer;
    loaded = true;
    // Called last, so the Cache receives an object that already has its buffer.
    onSetBuffer();
    return CACHE_OK;
}

void CacheObject::onSetBuffer()
{
    Cache::getInstance()->addObject(this);
}

Buffer* CacheObject::lock()
{
    if (buffer == nullptr) {
        TN_LOG_ERROR("Tried to lock a buffer not loaded yet.");
        return nullptr;
    }
    ++lockCount;
    beenLocked = true;
    return buffer;
}

int CacheObject::unlock()
{
    // An unmatched unlock is refused here, so the count cannot drop below 0.
    if (lockCount <= 0) {
        TN_LOG_ERROR("File '%s' is not locked", url.c_str());
        return CACHE_NOT_LOCKED;
    }
    --lockCount;
    return CACHE_OK;
}

int CacheObject::getSize(unsigned int* out) const
{
    if (!loaded || buffer == nullptr)
        return CACHE_NOT_LOADED;
    *out = buffer->getSize();
    return CACHE_OK;
}

void CacheObject::addSubObject(CacheObject* member)
{
    member->parent = this;
    subObjects.push_back(member);
}

void CacheObject::log() const
{
    std::string state = loaded && buffer != nullptr
                            ? "loaded (" + std::to_string(buffer->getSize()) + " bytes)"
                            : std::string("not loaded yet");
    TN_LOG(1, "Cache object '%s': %s, lock count = %d, %s", url.c_str(), state.c_str(), lockCount,
           beenLocked ? "has been locked" : "has never been locked");
}

} // namespace vantor
