// A read-only file over a cached buffer that stays locked while it is open.
#pragma once

#include <string>

class Buffer;

namespace vantor {

class CacheFile {
public:
    // The caller has already locked the buffer in the cache.
    CacheFile(Buffer* buffer, const char* url);
    virtual ~CacheFile();

    CacheFile(const CacheFile&) = delete;
    CacheFile& operator=(const CacheFile&) = delete;

    int read(void* destination, unsigned int count);
    virtual long seekAbs(long offset);
    virtual void close();

    Buffer* getBuffer() const { return buffer; }
    unsigned int getPosition() const { return position; }
    unsigned int getSize() const;
    const std::string& getUrl() const { return url; }
    bool isClosed() const { return closed; }

private:
    Buffer* buffer;
    unsigned int position;
    std::string url;
    bool closed;
};

} // namespace vantor
