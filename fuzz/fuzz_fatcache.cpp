// ".fat" containers published from loaded save data, as
// sduCopyBufferToFatFile does: the input is the save file's name (up to 13
// bytes, ended by a zero byte), then the data. The container goes into the
// cache as a cache object that publishes its members as "data/<name>".
// It is attached when its layout says it is whole (fuzz_fat.h); then
// every member its directory names opens with the member's bytes (where
// names repeat, one of theirs); then the container is unloaded and neither
// it nor a member may stay in the cache.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FatFile.h"
#include "fuzz_base.h"
#include "fuzz_fat.h"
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
        fuzzenv::quietLog();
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
    std::vector<fuzzfat::Member> members;
    auto* fat = dynamic_cast<vantor::FatCacheObject*>(Cache::getInstance()->getObject(name));
    const bool whole = fuzzfat::expected(bytes.data(), bytes.size(), &members) == 0;
    if (!fat || fat->isAttached() != whole)
        fuzzenv::fail("a container of %zu bytes %s, its layout says it is %s", bytes.size(),
                      !fat ? "not in the cache" : fat->isAttached() ? "attached" : "not attached", whole ? "whole" : "not");
    for (const fuzzfat::Member& m : members) {
        const std::string url = "data/" + m.name;
        Buffer* buffer = nullptr;
        if (facade->openBuffer(url, &buffer) != 0 || buffer == nullptr) fuzzenv::fail("member '%s' does not open", url.c_str());
        // Where names repeat, the bytes of one member of that name.
        const bool same = std::any_of(members.begin(), members.end(), [&](const fuzzfat::Member& other) {
            return other.name == m.name && other.size == buffer->getSize() &&
                   std::memcmp(buffer->getData(), bytes.data() + other.offset, other.size) == 0;
        });
        if (!same) fuzzenv::fail("member '%s' opens with %u bytes, not the container's", url.c_str(), buffer->getSize());
        fuzzenv::reached("a member read from the cache");
        facade->closeBuffer(url);
    }
    facade->unload(name);
    if (Cache::getInstance()->getObject(name) != nullptr) fuzzenv::fail("'%s' stays in the cache", name.c_str());
    for (const fuzzfat::Member& m : members) {
        if (Cache::getInstance()->getObject("data/" + m.name) != nullptr)
            fuzzenv::fail("member 'data/%s' stays in the cache", m.name.c_str());
    }
    return 0;
}
