#include "psp/audio/PspVag.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/Buffer.h"
#include "lib/cache/CacheFacade.h"
#include "psp/LibcBridge.h"
#include "psp/PspTarnelLog.h"
#include "lib/sound/SoundEngine.h"

namespace vantor {

namespace {

constexpr int kHeaderSize = 48;
constexpr int kCached = 0;
constexpr int kNotCached = 101;

// A .vag file starts with these four bytes; anything else (a WAV, the
// natural first try) is refused by name rather than played as noise.
bool refusedHeader(const char* path, const unsigned char* header)
{
    if (std::memcmp(header, "VAGp", 4) == 0) {
        return false;
    }
    TN_LOG_AS_("Sound", 0, "TARNEL ERROR: ",
               "%s is not a .vag sound: it does not start with \"VAGp\" (a .vag is a 48-byte \"VAGp\" header, then "
               "PS-ADPCM data)",
               path);
    return true;
}

}  // namespace

SoundImpl* newSoundImpl() { return new PspVag(); }

PspVag::~PspVag()
{
    if (data == nullptr) {
        return;
    }
    // No voice may go on reading the data once it is gone.
    SoundEngine::getInstance()->releaseData(data);
    if (fromCache) {
        CacheFacade::getInstance()->closeBuffer(path);
    } else {
        std::free(data);
    }
}

void PspVag::stopPlaying()
{
    if (data != nullptr) {
        SoundEngine::getInstance()->releaseData(data);
    }
}

int PspVag::load(const char* filePath)
{
    if (data != nullptr) {
        TN_LOG_ERROR("tried to call load() on a PspVag multiple times");
        return -1;
    }
    path = filePath;
    Buffer* buffer = nullptr;
    int result = CacheFacade::getInstance()->openBuffer(path, &buffer);
    if (result == kCached) {
        if (buffer->getSize() <= static_cast<unsigned>(kHeaderSize)) {
            TN_LOG_ERROR("Invalid .vag file in cache");
            CacheFacade::getInstance()->closeBuffer(path);
            return -1;
        }
        if (refusedHeader(filePath, static_cast<const unsigned char*>(buffer->getData()))) {
            CacheFacade::getInstance()->closeBuffer(path);
            return -1;
        }
        size = static_cast<int>(buffer->getSize()) - kHeaderSize;
        data = static_cast<unsigned char*>(buffer->getData()) + kHeaderSize;
        fromCache = true;
        return 0;
    }
    if (result != kNotCached) {
        return result;
    }

    FILE* file = bridgeFopen(filePath, "rb");
    if (file == nullptr) {
        TN_LOG_ERROR("couldn't open %s", filePath);
        return -1;
    }
    struct stat st;
    if (tarnel_stat(filePath, &st) != 0 || st.st_size <= kHeaderSize || st.st_size > 0x7FFFFFFF) {
        std::fclose(file);
        return -1;
    }
    unsigned char header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, file) != static_cast<size_t>(kHeaderSize)) {
        std::fclose(file);
        TN_LOG_ERROR("couldn't read %s", filePath);
        return -1;
    }
    if (refusedHeader(filePath, header)) {
        std::fclose(file);
        return -1;
    }
    int wanted = static_cast<int>(st.st_size) - kHeaderSize;
    unsigned char* bytes = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(wanted), 1));
    bool ok = bytes != nullptr &&
              std::fread(bytes, 1, static_cast<size_t>(wanted), file) == static_cast<size_t>(wanted);
    std::fclose(file);
    if (!ok) {
        TN_LOG_ERROR("couldn't read %s", filePath);
        std::free(bytes);
        return -1;
    }
    data = bytes;
    size = wanted;
    return 0;
}

}  // namespace vantor
