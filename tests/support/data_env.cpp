/*
 * Builds and edits container bytes for the data tests, and reads cached files back through the
 * cache facade so a test can compare them.
 */
#include "data_env.h"

#include "lib/Buffer.h"
#include "FatFile.h"

namespace datatest {

std::string DataTest::cached(const std::string& url)
{
    Buffer* b = nullptr;
    auto* facade = vantor::CacheFacade::getInstance();
    if (facade->openBuffer(url, &b) != 0)
        return "<not cached>";
    std::string bytes(static_cast<const char*>(b->getData()), b->getSize());
    facade->closeBuffer(url);
    return bytes;
}

uint32_t le32(const std::string& bytes, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

void put32(std::string& bytes, size_t offset, uint32_t value)
{
    std::memcpy(&bytes[offset], &value, 4);
}

// The checksum covers every byte after its own four, so it must be renewed after a put32 at offset
// 4 or later.
void reseal(std::string& container)
{
    put32(container, 0,
          fatFileMaker::FatFile::DJBHash(container.data() + 4, static_cast<unsigned int>(container.size() - 4), 256));
}

std::string makeContainer(const std::vector<Member>& members, uint32_t version)
{
    size_t n = members.size();
    std::string out(24 + 136 * n, '\0');
    std::memcpy(&out[4], "FATFILE!", 8);
    put32(out, 12, version);
    put32(out, 16, static_cast<uint32_t>(n));
    put32(out, 20, 24);
    for (size_t i = 0; i < n; ++i) {
        // Each member's bytes start on a multiple of 4: with two members the table ends at 296, so
        // a first member of 5 bytes ends at 301 and the second starts at 304.
        while (out.size() % 4 != 0)
            out.push_back('\0');
        size_t entry = 24 + 136 * i;
        std::memcpy(&out[entry], members[i].name.c_str(), members[i].name.size() + 1);
        put32(out, entry + 128, static_cast<uint32_t>(out.size()));
        put32(out, entry + 132, static_cast<uint32_t>(members[i].bytes.size()));
        out += members[i].bytes;
    }
    reseal(out);
    return out;
}

} // namespace datatest
