// One cached file: its path, its buffer and the number of readers holding it.
#pragma once

#include <cstdint>
#include <list>
#include <string>

class Buffer;

namespace vantor {

class CacheObject {
public:
    static CacheObject* create(const std::string& url);
    virtual ~CacheObject();

    CacheObject(const CacheObject&) = delete;
    CacheObject& operator=(const CacheObject&) = delete;

    // Stores the buffer (now owned) and publishes the object: 0, or 301.
    int setBuffer(Buffer* buffer);
    virtual void onSetBuffer();

    Buffer* lock();
    int unlock();
    int getSize(unsigned int* out) const;

    const std::string& getUrl() const { return url; }
    bool isLoaded() const { return loaded; }
    bool isLocked() const { return lockCount > 0; }
    int getLockCount() const { return lockCount; }
    bool hasBeenLocked() const { return beenLocked; }
    bool hasParent() const { return parent != nullptr; }
    CacheObject* getParent() const { return parent; }
    unsigned int getSubObjectsCount() const { return static_cast<unsigned int>(subObjects.size()); }
    Buffer* getBuffer() const { return buffer; }
    // Tells this object from every other one of the run, earlier ones at
    // the same address included: never 0, never given twice.
    std::uint64_t getSerial() const { return serial; }

    void addSubObject(CacheObject* member);
    void log() const;

protected:
    explicit CacheObject(const std::string& url);

private:
    friend class Cache;

    bool loaded;
    int lockCount;
    bool beenLocked;
    Buffer* buffer;
    std::string url;
    CacheObject* parent;
    std::list<CacheObject*> subObjects;

    // Removed from the cache while still read: kept until the last unlock.
    bool retired;
    int retiredMembers;
    std::uint64_t serial;
};

} // namespace vantor
