#include "psp/audio/PspVag.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The header is never read, but the files of other sound formats are
// known by their first bytes: those are refused by name rather than played
// as noise. Null for anything else.
const char* otherFormat(const unsigned char* head)
{
    if (std::memcmp(head, "RIFF", 4) == 0) {
        return std::memcmp(head + 8, "WAVE", 4) == 0 ? "a WAV file (RIFF/WAVE)" : "a RIFF file";
    }
    if (std::memcmp(head, "OggS", 4) == 0) {
        return "an Ogg file";
    }
    if (std::memcmp(head, "fLaC", 4) == 0) {
        return "a FLAC file";
    }
    if (std::memcmp(head, "ID3", 3) == 0) {
        return "an MP3 file (ID3 tag)";
    }
    // An MPEG audio frame header: 11 sync bits, then a version, layer,
    // bit rate and sample rate that are not the reserved values.
    const bool sync = head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
    const bool fields = ((head[1] >> 3) & 3) != 1 && ((head[1] >> 1) & 3) != 0 && (head[2] >> 4) != 15 &&
                        ((head[2] >> 2) & 3) != 3;
    if (sync && fields) {
        return "an MP3 file";
    }
    return nullptr;
}

// False (with its error line) for a file of another format; a header
// without "VAGp" is only a warning: the data after it play as they are.
bool acceptedHeader(const char* path, const unsigned char* head)
{
    if (const char* format = otherFormat(head)) {
        TN_LOG_AS_("Sound", 0, "TARNEL ERROR: ",
                   "%s is %s, not a .vag sound (a .vag is a 48-byte header, then SAS ADPCM data)", path, format);
        return false;
    }
    if (std::memcmp(head, "VAGp", 4) != 0) {
        TN_LOG_AS_("Sound", 0, "TARNEL WARNING: ",
                   "%s does not start with \"VAGp\": its first 48 bytes are skipped as the header and the rest "
                   "played as SAS ADPCM data",
                   path);
    }
    return true;
}

// Refuses a file of `size` bytes, no more than the header, with its error line.
void tooShort(const char* path, long size)
{
    const std::string why = size == kHeaderSize
                                ? std::string("it holds no data after its 48-byte header")
                                : "its " + std::to_string(size) + " bytes end before the 48-byte header does";
    TN_LOG_AS_("Sound", 0, "TARNEL ERROR: ",
               "%s is not a .vag sound: %s (a .vag is a 48-byte header, then SAS ADPCM data)", path, why.c_str());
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
            tooShort(filePath, static_cast<long>(buffer->getSize()));
            CacheFacade::getInstance()->closeBuffer(path);
            return -1;
        }
        if (!acceptedHeader(filePath, static_cast<const unsigned char*>(buffer->getData()))) {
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
    if (tarnel_stat(filePath, &st) != 0 || st.st_size > 0x7FFFFFFF) {
        std::fclose(file);
        return -1;
    }
    if (st.st_size <= kHeaderSize) {
        std::fclose(file);
        tooShort(filePath, static_cast<long>(st.st_size));
        return -1;
    }
    unsigned char header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, file) != static_cast<size_t>(kHeaderSize)) {
        std::fclose(file);
        TN_LOG_ERROR("couldn't read %s", filePath);
        return -1;
    }
    if (!acceptedHeader(filePath, header)) {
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
