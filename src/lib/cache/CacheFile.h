// A read-only file over a cached buffer that stays locked while it is open.
#pragma once

#include <string>

#include "psp/BridgeSource.h"

class Buffer;

namespace vantor {

class CacheFile : public BridgeStream {
public:
    // The caller has already locked the buffer in the cache.
    CacheFile(Buffer* buffer, const char* url);
    ~CacheFile() override;

    CacheFile(const CacheFile&) = delete;
    CacheFile& operator=(const CacheFile&) = delete;

    int read(void* destination, unsigned int count) override;
    long seekAbs(long offset) override;
    virtual void close();

    Buffer* getBuffer() const { return buffer; }
    unsigned int getPosition() const override { return position; }
    unsigned int getSize() const override;
    const std::string& getUrl() const { return url; }
    bool isClosed() const { return closed; }

private:
    Buffer* buffer;
    unsigned int position;
    std::string url;
    bool closed;
};

} // namespace vantor
