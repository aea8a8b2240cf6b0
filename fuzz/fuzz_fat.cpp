// ".fat" containers: attach, then touch every member.
#include <cstddef>
#include <cstdint>

#include "FatFile.h"
#include "fuzz_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fatFileMaker::FatFile fat;
    if (fat.attach(data, static_cast<unsigned int>(size)) != fatFileMaker::FatFile::FAT_OK) return 0;
    volatile unsigned sum = 0;
    for (unsigned i = 0; i < fat.getFilesCount(); ++i) {
        const char* name = fat.getFileName(i);
        const uint8_t* bytes = static_cast<const uint8_t*>(fat.getFileContent(i));
        unsigned n = fat.getFileSize(i);
        sum = sum + (name ? unsigned(name[0]) : 0u) + (n ? bytes[0] + bytes[n - 1] : 0u);
        if (name && name[0] && n) fuzzenv::reached("a named member read");
    }
    return 0;
}
