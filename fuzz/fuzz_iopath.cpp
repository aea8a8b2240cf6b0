// Console paths mapped to device folders: the input is a path (up to its
// first zero byte) opened for reading with sceIoOpen. The devices' folders
// hold files that name their device, links that lead inside and outside,
// and files outside every device; a file that opens must name the device
// the path names (a relative path is host0:'s, the working folder), so
// nothing outside the device's folder opens.
#include <cstring>
#include <string_view>

#include "fuzz_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzio::makeDevices();
    std::string path(reinterpret_cast<const char*>(data), size);
    path.resize(std::strlen(path.c_str()));
    SceUID fd = sceIoOpen(path.c_str(), SCE_O_RDONLY, 0);
    if (fd < 0) return 0;
    std::string_view device = fuzzio::deviceOf(path);
    if (device == "tty") {
        // A console device reads the process's standard input: never here.
        sceIoClose(fd);
        return 0;
    }
    char text[16] = {};
    int n = sceIoRead(fd, text, sizeof text - 1);
    sceIoClose(fd);
    fuzzenv::reached("a file opened and read");
    if (n < 0 || std::string_view(text, size_t(n)) != device) {
        std::fprintf(stderr, "fuzz: %s opened a file of %.*s\n", path.c_str(), n < 0 ? 0 : n, text);
        abort();
    }
    return 0;
}
