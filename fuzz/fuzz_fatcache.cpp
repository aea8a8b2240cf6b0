// ".fat" containers published from loaded save data, as
// sduCopyBufferToFatFile does: the input is the save file's name (up to 13
// bytes, ended by a zero byte), then the data. The container goes into the
// cache as a cache object that publishes its members as "data/<name>";
// every member is opened and read, then the container is unloaded and
// neither it nor a member may stay in the cache.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FatFile.h"
#include "fuzz_base.h"
#include "lib/Buffer.h"
#include "lib/cache/Cache.h"
#include "lib/cache/CacheFacade.h"
#include "lib/cache/FatCacheObject.h"
#include "lib/cache/Loader.h"

using vantor::Cache;
using vantor::CacheFacade;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        vantor::Loader::setInstance(new vantor::Loader());
        return true;
    }();
    (void)ready;
    const void* end = std::memchr(data, 0, size < 14 ? size : 14);
    if (end == nullptr) return 0;
    size_t nameLength = static_cast<const uint8_t*>(end) - data;
    std::string name(reinterpret_cast<const char*>(data), nameLength);
    std::vector<uint8_t> bytes(data + nameLength + 1, data + size);
    CacheFacade* facade = CacheFacade::getInstance();
    if (facade->addObjectFromBuffer(name, bytes.data(), static_cast<unsigned>(bytes.size()), true,
                                    CacheFacade::OWNERSHIP_COPY) != 0) {
        return 0;
    }
    std::vector<std::string> members;
    auto* fat = dynamic_cast<vantor::FatCacheObject*>(Cache::getInstance()->getObject(name));
    if (fat != nullptr && fat->isAttached()) {
        for (unsigned i = 0; i < fat->getFatFile()->getFilesCount(); ++i) {
            members.push_back(std::string("data/") + fat->getFatFile()->getFileName(i));
        }
    }
    volatile unsigned sum = 0;
    for (const std::string& url : members) {
        Buffer* buffer = nullptr;
        if (facade->openBuffer(url, &buffer) == 0 && buffer != nullptr) {
            const uint8_t* p = static_cast<const uint8_t*>(buffer->getData());
            if (buffer->getSize() > 0) sum = sum + p[0] + p[buffer->getSize() - 1];
            fuzzenv::reached("a member read from the cache");
            facade->closeBuffer(url);
        }
    }
    facade->unload(name);
    if (Cache::getInstance()->getObject(name) != nullptr) std::abort();
    for (const std::string& url : members) {
        if (Cache::getInstance()->getObject(url) != nullptr) std::abort();
    }
    return 0;
}
