// The service through which the cache has files read. The base class reads
// synchronously through the libc bridge; start-up installs the threaded one.
#pragma once

#include <string>

#include "psp/Singleton.h"

namespace vantor {

class CacheObject;

class Loader : public tn::util::Singleton<Loader> {
public:
    Loader();
    ~Loader() override;

    // Both take ownership of the object: it is published or deleted.
    virtual int load(CacheObject& object);
    virtual int loadSync(CacheObject& object);
    virtual void sync();
    virtual void sync(const std::string& url);
    virtual void init();
    virtual void shutdown();
    // Returns once every file queued so far has been published or dropped.
    // The base loader reads at once and has nothing queued.
    virtual void finishQueued();
};

} // namespace vantor
