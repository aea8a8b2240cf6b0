// Console paths mapped to device folders: the input is a path (up to its
// first zero byte) opened for reading with sceIoOpen. The devices' folders
// hold files that hold their own console path, links that lead inside and
// outside, and files outside every device (fuzz_io.h). A file that opens
// is the one the path names (fuzzio::nameOf: the working folder is
// "host0:/"), or, where a link lies on the way, a file of the device the
// path names: nothing outside the device's folder opens. A file the path
// names opens.
#include <cstring>
#include <string_view>

#include "fuzz_io.h"
#include "sce_umd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzio::makeDevices();
    static const bool ready = sceUmdActivate(1, "disc0:") == 0;  // the disc readable, as the engine makes it
    if (!ready) fuzzenv::fail("the disc drive could not be activated");
    static const fuzzio::Tree* devices = [] {
        auto* tree = new fuzzio::Tree;
        for (const char* device : {"disc0", "ms0", "host0"})
            fuzzio::addTree(fuzzio::root() / device, std::string("/") + device, *tree);
        return tree;
    }();
    std::string path(reinterpret_cast<const char*>(data), size);
    path.resize(std::strlen(path.c_str()));
    SceUID fd = sceIoOpen(path.c_str(), SCE_O_RDONLY, 0);
    const fuzzio::Named named = fuzzio::nameOf(path, "host0:/", *devices);
    auto it = devices->find(named.path);
    const bool file = it != devices->end() && S_ISREG(it->second.mode);
    if (fd < 0) {
        // A path of the console's length that names a file opens it.
        if (named.known && file && fuzzio::fullPath(path, "host0:/").size() <= 1023)
            fuzzenv::fail("'%s' names the file %s, and its open failed: 0x%08x", path.c_str(), named.path.c_str(),
                          unsigned(fd));
        return 0;
    }
    if (named.device == "tty") {
        // A console device reads the process's standard input: never here.
        sceIoClose(fd);
        return 0;
    }
    char text[64] = {};
    int n = sceIoRead(fd, text, sizeof text - 1);
    sceIoClose(fd);
    fuzzenv::reached("a file opened and read");
    const std::string_view got(text, n < 0 ? 0 : size_t(n));
    if (named.known && file) {
        // The file the path names holds its own console path.
        const std::string own = named.device + ":" + named.path.substr(named.device.size() + 1);
        if (got != own) fuzzenv::fail("'%s' opened the file of '%.*s', not %s", path.c_str(), int(got.size()), got.data(), own.c_str());
        fuzzenv::reached("the file a path names opened");
    } else if (got.substr(0, named.device.size() + 1) != named.device + ":") {
        fuzzenv::fail("'%s' opened the file of '%.*s', outside %s", path.c_str(), int(got.size()), got.data(),
                      named.device.c_str());
    }
    return 0;
}
