#pragma once

#include <string>

#include "lib/sound/SoundImpl.h"

namespace vantor {

// A ".vag" sound: a 48-byte header (looked at only to name a file of
// another format), then SAS ADPCM data, taken from the resource cache when
// the file is cached (no copy), else read from the file into an owned array.
class PspVag : public SoundImpl {
public:
    PspVag() : fromCache(false), data(nullptr), size(0) {}
    ~PspVag() override;
    void stopPlaying() override;

    // 0, -1 on a refusal, or the cache's own result.
    int load(const char* path) override;

    const unsigned char* getData() const { return data; }
    int getSize() const { return size; }

private:
    PspVag(const PspVag&) = delete;
    PspVag& operator=(const PspVag&) = delete;

    std::string path;
    bool fromCache;
    unsigned char* data;
    int size;
};

}  // namespace vantor
