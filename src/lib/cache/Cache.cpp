/*
 * Maps each path to a list of objects, of which the first one serves readers. Opening a path locks
 * that object's buffer and closing it unlocks it, both under the cache mutex. Removal takes an
 * object out of the table at once, but if it or one of its members is still locked, it moves to a
 * process-wide retired list and is deleted when closeBuffer releases the last lock. Where both
 * mutexes are needed, the cache mutex is taken first and the retired one second. A path's entry is
 * erased with its last object, so an entry in the table has at least one.
 */
#include "lib/cache/Cache.h"

#include <algorithm>
#include <mutex>

#include "lib/Buffer.h"
#include "lib/cache/CacheLog.h"
#include "lib/cache/CacheObject.h"
#include "lib/cache/Loader.h"

namespace vantor {

namespace {

// Objects that left the cache while a reader still held them. They outlive
// any Cache instance and are freed at their last unlock.
std::recursive_mutex& retiredMutex()
{
    static std::recursive_mutex m;
    return m;
}

std::list<CacheObject*>& retiredObjects()
{
    // Allocated once and never freed, so no static destructor takes the list away while objects
    // are still retired.
    static std::list<CacheObject*>* list = new std::list<CacheObject*>();
    return *list;
}

} // namespace

Cache::Cache() : mutex(PlatformFactory::createMutex("TN cache mutex"))
{
    mutex->create();
}

Cache::~Cache()
{
    {
        // The inner block ends the guard before the mutex is deleted below; otherwise the guard
        // would unlock a mutex that no longer exists.
        Lock guard(mutex);
        if (!entries.empty()) {
            CACHE_LOG_AS("Cache", 0, "TARNEL WARNING: ",
                         "Cache is being deleted while there are still objects in it - deleting them.");
        }
        while (!entries.empty()) {
            // Containers first: their members go with them.
            CacheObject* victim = nullptr;
            // The search starts again after each removal, because removing a container also
            // removes its members and may erase other entries, which would leave these iterators
            // invalid.
            for (auto& entry : entries) {
                for (CacheObject* o : entry.second.objects) {
                    if (!o->hasParent()) {
                        victim = o;
                        break;
                    }
                }
                if (victim != nullptr)
                    break;
            }
            // If all remaining objects have a parent, none of them qualifies above. Taking the
            // first one makes sure that each pass removes something and the loop ends.
            if (victim == nullptr)
                victim = entries.begin()->second.objects.front();
            doRemoveCacheObject(victim->getUrl(), victim);
        }
    }
    delete mutex;
    mutex = nullptr;
}

void Cache::destroyInstance()
{
    // Loads are queued by the thread that deletes the cache, so the loader
    // stays idle until the delete is done.
    Loader::getInstance()->finishQueued();
    tn::util::Singleton<Cache>::destroyInstance();
}

int Cache::addObject(CacheObject* object)
{
    Lock guard(mutex);
    CacheEntry& entry = entries[object->getUrl()];
    // Different objects may share a path; just the same pointer twice is refused. A new object
    // goes to the back, so with A added before B readers keep getting A until it is removed.
    if (std::find(entry.objects.begin(), entry.objects.end(), object) != entry.objects.end()) {
        TN_LOG_ERROR("Tried to add a duplicate object (same pointer) to the Cache");
        return CACHE_DUPLICATE_OBJECT;
    }
    entry.objects.push_back(object);
    return CACHE_OK;
}

int Cache::removeUrl(const std::string& url)
{
    Lock guard(mutex);
    auto it = entries.find(url);
    if (it == entries.end()) {
        TN_LOG_WARNING("Tried to remove an url not in cache: '%s'", url.c_str());
        return CACHE_NOT_IN_CACHE;
    }
    // Removes a single object, the first without a parent. Members of a container are passed over,
    // and if the path has nothing else the result is CACHE_NOT_IN_CACHE although the entry exists.
    // Returning straight away matters, since the removal invalidates the iterator.
    for (CacheObject* o : it->second.objects) {
        if (!o->hasParent())
            return doRemoveCacheObject(url, o);
    }
    return CACHE_NOT_IN_CACHE;
}

int Cache::removeObject(CacheObject* object)
{
    Lock guard(mutex);
    // A copy, so that the path does not depend on the object, which may be deleted before the call
    // below returns.
    const std::string url = object->getUrl();
    if (entries.find(url) == entries.end()) {
        TN_LOG_WARNING("Tried to remove an object not in cache: '%s'", url.c_str());
        return CACHE_NOT_IN_CACHE;
    }
    return doRemoveCacheObject(url, object);
}

// The caller holds the cache mutex and knows that url has an entry: the result of find is used
// without a test.
int Cache::doRemoveCacheObject(const std::string& url, CacheObject* object)
{
    auto it = entries.find(url);
    auto& list = it->second.objects;
    auto pos = std::find(list.begin(), list.end(), object);
    if (pos == list.end()) {
        TN_LOG_WARNING("Trying to remove object %s but it is not in cache.", url.c_str());
        return CACHE_NOT_IN_CACHE;
    }
    list.erase(pos);
    if (list.empty())
        entries.erase(it);
    // Comes after the erase, so the object can no longer be found by path when it is deleted or
    // retired.
    dispose(object);
    return CACHE_OK;
}

// Deletes an object that has left the table, with its members. An object
// still locked (or with a member still locked) is kept until released.
void Cache::dispose(CacheObject* object)
{
    // This reports the lock but does not stop the removal; the test further down decides between
    // deleting and keeping.
    if (object->lockCount > 0) {
        CACHE_LOG_AS("CacheObject", 0, "TARNEL ERROR: ", "tried to delete a locked object : '%s'",
                     object->url.c_str());
    }
    // The members are moved to a local list, so nothing that removeObject sets off can change the
    // list being walked. Each member goes through dispose in turn, which handles nested containers
    // the same way.
    std::list<CacheObject*> members;
    members.swap(object->subObjects);
    for (CacheObject* member : members)
        removeObject(member);

    // Tested after the members, because a member that retires raises its parent's count. Of three
    // members with one locked, two are deleted and the third makes retiredMembers 1, so the
    // container is kept as well, even if its own lockCount is 0.
    if (object->lockCount > 0 || object->retiredMembers > 0) {
        std::lock_guard<std::recursive_mutex> guard(retiredMutex());
        object->retired = true;
        if (object->parent != nullptr)
            ++object->parent->retiredMembers;
        retiredObjects().push_back(object);
        return;
    }
    delete object;
}

CacheObject* Cache::getObject(const std::string& url)
{
    Lock guard(mutex);
    auto it = entries.find(url);
    if (it == entries.end() || it->second.objects.empty())
        return nullptr;
    // The cache mutex is released on return. A caller that goes on to use the object holds
    // getMutex() around both steps, as CacheFacade::isFatLoaded does.
    return it->second.objects.front();
}

std::uint64_t Cache::getSerial(const std::string& url)
{
    Lock guard(mutex);
    auto it = entries.find(url);
    if (it == entries.end() || it->second.objects.empty())
        return 0;
    const CacheObject* o = it->second.objects.front();
    // An object that is in the table but not loaded gives 0 too, the same as a path that is not
    // cached.
    return o->isLoaded() ? o->getSerial() : 0;
}

int Cache::openBuffer(const std::string& url, Buffer** out)
{
    Lock guard(mutex);
    // The mutex is recursive, so getObject can take it again. Finding and locking happen under one
    // hold, so the object cannot be removed in between. The output is written on success alone,
    // and each success needs one closeBuffer.
    CacheObject* o = getObject(url);
    if (o == nullptr)
        return CACHE_NOT_IN_CACHE;
    Buffer* b = o->lock();
    if (b == nullptr)
        return CACHE_NOT_LOADED;
    *out = b;
    return CACHE_OK;
}

int Cache::closeBuffer(const std::string& url)
{
    Lock guard(mutex);
    auto it = entries.find(url);
    // A retired object still open under this path first; then the path's
    // first object, whose unlock gives 300 when it is not locked.
    {
        std::lock_guard<std::recursive_mutex> retiredGuard(retiredMutex());
        auto& retired = retiredObjects();
        for (auto r = retired.begin(); r != retired.end(); ++r) {
            CacheObject* o = *r;
            if (o->url != url || !o->isLocked())
                continue;
            // Releases one lock. With other readers left, lockCount stays above 0, the loop below
            // does nothing and the object remains retired.
            o->unlock();
            // Free it, and then a retired container whose last member went.
            while (o != nullptr && o->lockCount == 0 && o->retiredMembers == 0) {
                // Taken off the list before the delete, and the parent is read before the object
                // is gone. If this was the last retired member of a retired, unlocked container,
                // the loop runs once more and frees the container, and so on upwards.
                retired.remove(o);
                CacheObject* parent = o->parent;
                delete o;
                o = nullptr;
                if (parent != nullptr && parent->retired) {
                    --parent->retiredMembers;
                    o = parent;
                }
            }
            return CACHE_OK;
        }
    }
    if (it != entries.end())
        return it->second.objects.front()->unlock();
    return CACHE_NOT_IN_CACHE;
}

int Cache::getSize(const std::string& url, unsigned int* out)
{
    Lock guard(mutex);
    CacheObject* o = getObject(url);
    if (o == nullptr)
        return CACHE_NOT_IN_CACHE;
    return o->getSize(out);
}

int Cache::getRefCount(const std::string& url)
{
    Lock guard(mutex);
    auto it = entries.find(url);
    // Counts the objects stored under the path, not the readers that hold them locked.
    return it == entries.end() ? 0 : static_cast<int>(it->second.objects.size());
}

void Cache::log()
{
    Lock guard(mutex);
    TN_LOG(1, "Contents of the cache (%d objects):", static_cast<int>(entries.size()));
    for (const auto& entry : entries) {
        TN_LOG(1, "Url = %s   refCount = %d   Objects:", entry.first.c_str(),
               static_cast<int>(entry.second.objects.size()));
        for (const CacheObject* o : entry.second.objects)
            o->log();
    }
}

int Cache::getRetiredCount()
{
    // The retired list belongs to no Cache instance, so its own mutex is enough and the count
    // works without a cache.
    std::lock_guard<std::recursive_mutex> guard(retiredMutex());
    return static_cast<int>(retiredObjects().size());
}

} // namespace vantor
