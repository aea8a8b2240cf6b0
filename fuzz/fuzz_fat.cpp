// ".fat" containers: attach, then touch every member. A container taken
// has the members its directory names (fuzz_fat.h), in its order, each
// with its name, its size and its bytes where the directory puts them.
#include <cstddef>
#include <cstdint>

#include "FatFile.h"
#include "fuzz_base.h"
#include "fuzz_fat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fatFileMaker::FatFile fat;
    if (fat.attach(data, static_cast<unsigned int>(size)) != fatFileMaker::FatFile::FAT_OK) return 0;
    const std::vector<fuzzfat::Member> want = fuzzfat::members(data, size);
    if (fat.getFilesCount() != want.size())
        fuzzenv::fail("%u members read, the directory names %zu", fat.getFilesCount(), want.size());
    for (unsigned i = 0; i < fat.getFilesCount(); ++i) {
        const fuzzfat::Member& m = want[i];
        const char* name = fat.getFileName(i);
        const uint8_t* bytes = static_cast<const uint8_t*>(fat.getFileContent(i));
        if (!name || m.name != name || fat.getFileSize(i) != m.size || bytes != data + m.offset)
            fuzzenv::fail("member %u read as '%s', %u bytes at %td; the directory has '%s', %u bytes at %u", i,
                          name ? name : "", fat.getFileSize(i), bytes ? bytes - data : -1, m.name.c_str(), m.size,
                          m.offset);
        if (m.size && (bytes[0] != data[m.offset] || bytes[m.size - 1] != data[m.offset + m.size - 1]))
            fuzzenv::fail("member %u's bytes are not the container's", i);
        if (name[0] && m.size) fuzzenv::reached("a named member read");
    }
    return 0;
}
