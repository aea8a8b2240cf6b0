// A cached ".fat" container: when its buffer is set, every member is
// published as "data/" + name, a view into the container's memory.
#pragma once

#include <string>

#include "lib/cache/CacheObject.h"

namespace fatFileMaker {
class FatFile;
}

namespace vantor {

class FatCacheObject : public CacheObject {
public:
    static FatCacheObject* create(const std::string& url);
    ~FatCacheObject() override;

    void onSetBuffer() override;

    fatFileMaker::FatFile* getFatFile() const { return fatFile; }
    // True once a buffer was attached as a valid container.
    bool isAttached() const { return attached; }

protected:
    explicit FatCacheObject(const std::string& url);

private:
    fatFileMaker::FatFile* fatFile;
    bool attached = false;
};

} // namespace vantor
