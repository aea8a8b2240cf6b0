// ".fat" containers: attach a copy of the input, then touch every member.
// The reader answers what the container's layout says (fuzz_fat.h); a
// container taken has the members its directory names, in its order, each
// with its name, its size, and its bytes seen in place in the attached
// copy (a view, no copy of its own), equal to the input's there.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FatFile.h"
#include "fuzz_base.h"
#include "fuzz_fat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> copy(data, data + size);
    fatFileMaker::FatFile fat;
    std::vector<fuzzfat::Member> want;
    const int result = fat.attach(copy.data(), static_cast<unsigned int>(size));
    const int expected = fuzzfat::expected(data, size, &want);
    if (result != expected) fuzzenv::fail("a container of %zu bytes attached with %d; its layout gives %d", size, result, expected);
    if (result != fatFileMaker::FatFile::FAT_OK) {
        if (fat.getFilesCount() != 0) fuzzenv::fail("a container refused with %d keeps %u members", result, fat.getFilesCount());
        fuzzenv::reached("a container refused");
        return 0;
    }
    if (fat.getFilesCount() != want.size())
        fuzzenv::fail("%u members read, the directory names %zu", fat.getFilesCount(), want.size());
    for (unsigned i = 0; i < fat.getFilesCount(); ++i) {
        const fuzzfat::Member& m = want[i];
        const char* name = fat.getFileName(i);
        const uint8_t* bytes = static_cast<const uint8_t*>(fat.getFileContent(i));
        if (!name || m.name != name || fat.getFileSize(i) != m.size || bytes != copy.data() + m.offset)
            fuzzenv::fail("member %u read as '%s', %u bytes at %td; the directory has '%s', %u bytes at %u", i,
                          name ? name : "", fat.getFileSize(i), bytes ? bytes - copy.data() : -1, m.name.c_str(),
                          m.size, m.offset);
        if (m.size && std::memcmp(bytes, data + m.offset, m.size) != 0)
            fuzzenv::fail("member %u's bytes are not the container's", i);
        if (name[0] && m.size) fuzzenv::reached("a named member read");
    }
    if (fat.getFileName(fat.getFilesCount()) || fat.getFileContent(fat.getFilesCount()) ||
        fat.getFileSize(fat.getFilesCount()))
        fuzzenv::fail("a member past the last one (%u) read", fat.getFilesCount());
    return 0;
}
