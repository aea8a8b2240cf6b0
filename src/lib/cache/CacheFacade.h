// What every user of the resource cache calls. Results are CacheResult codes.
#pragma once

#include <cstdint>
#include <string>

#include "psp/BridgeSource.h"
#include "psp/Singleton.h"

class Buffer;

namespace vantor {

class CacheFile;

class CacheFacade : public tn::util::Singleton<CacheFacade> {
public:
    enum OwnershipMode {
        OWNERSHIP_BORROW = 0, // wrap the caller's memory, never free it
        OWNERSHIP_TAKE = 1,   // free it with free() when the object goes
        OWNERSHIP_COPY = 2,   // copy it (any other value copies too)
    };

    ~CacheFacade() override;

    int openBuffer(const std::string& url, Buffer** out);
    int closeBuffer(const std::string& url);
    int getSize(const std::string& url, unsigned int* out);
    int openFile(const std::string& url, CacheFile** out);
    int load(const std::string& url);
    int loadSync(const std::string& url);
    int loadFat(const std::string& url);
    int loadFatSync(const std::string& url);
    // Loads a container and waits for it, logging as loadFat does.
    int loadFatAndWait(const std::string& url);
    // True when url is a container in the cache that attached as valid.
    bool isFatLoaded(const std::string& url);
    int addObjectFromBuffer(const std::string& url, void* data, unsigned int size, bool isFat, OwnershipMode mode);
    int unload(const std::string& url);
    void sync();
    // The serial number of the cached object that openBuffer would give
    // now without waiting (Cache::getSerial), 0 for a path it refuses.
    std::uint64_t getServedSerial(const std::string& url);

    // The libc bridge's source: the files this cache holds.
    static const BridgeSource kBridgeSource;

private:
    int startLoad(const std::string& url, bool fat, bool synchronous, bool logAsAsync = false);
};

} // namespace vantor
