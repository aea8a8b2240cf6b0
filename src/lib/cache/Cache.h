// The table of cached paths. Every operation holds the recursive cache mutex.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "psp/LockObject.h"
#include "psp/Singleton.h"

class Buffer;

namespace vantor {

class CacheObject;

// Cache results, shared by the facade, the loaders and the containers.
enum CacheResult {
    CACHE_OK = 0,
    CACHE_ALREADY_CACHED = 100,
    CACHE_NOT_IN_CACHE = 101,
    CACHE_DUPLICATE_OBJECT = 102,
    CACHE_LOAD_FAILED = 200,
    CACHE_NOT_LOCKED = 300,
    CACHE_BUFFER_SET_TWICE = 301,
    CACHE_NOT_LOADED = 302,
};

class Cache : public tn::util::Singleton<Cache> {
public:
    struct CacheEntry {
        std::list<CacheObject*> objects;
    };

    Cache();
    ~Cache() override;

    // Deletes the cache once the loader has dealt with every file queued
    // before the call, so that its thread never adds to, or locks, a deleted
    // cache. The next user gets a new, empty cache.
    static void destroyInstance();

    int addObject(CacheObject* object);
    int removeUrl(const std::string& url);
    int removeObject(CacheObject* object);
    CacheObject* getObject(const std::string& url);
    // The serial number of the path's first object (the one readers get),
    // 0 when the path is not cached.
    std::uint64_t getSerial(const std::string& url);
    int openBuffer(const std::string& url, Buffer** out);
    int closeBuffer(const std::string& url);
    int getSize(const std::string& url, unsigned int* out);
    int getRefCount(const std::string& url);
    void log();

    // The cache mutex, for callers that must hold it across several calls.
    LockObject* getMutex() const { return mutex; }

    // Objects removed while locked and not yet released (process-wide).
    static int getRetiredCount();

private:
    int doRemoveCacheObject(const std::string& url, CacheObject* object);
    void dispose(CacheObject* object);

    LockObject* mutex;
    std::map<std::string, CacheEntry> entries;
};

} // namespace vantor
