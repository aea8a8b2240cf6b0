// Console paths mapped to device folders: the input is a path (up to its
// first zero byte) opened for reading with sceIoOpen. The devices' folders
// hold files that name their device, links that lead inside and outside,
// and files outside every device; a file that opens must name the device
// the path names (a relative path is host0:'s, the working folder), so
// nothing outside the device's folder opens.
#include <cstring>
#include <filesystem>
#include <string_view>

#include "fuzz_env.h"
#include "sce_io.h"

namespace fs = std::filesystem;

namespace {

void file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

void setUp() {
    static bool done = [] {
        fs::path root = fuzzenv::temporaryFolder();
        fs::path disc = root / "disc0", ms = root / "ms0", host = root / "host0";
        file(root / "outside.txt", "outside");
        file(root / "outdir" / "secret.txt", "outside");
        file(disc / "PSP_GAME" / "USRDIR" / "a.txt", "disc0");
        file(disc / "PSP_GAME" / "PARAM.SFO", "disc0");
        file(ms / "b.txt", "ms0");
        file(ms / "Dir" / "C.txt", "ms0");
        file(host / "c.txt", "host0");
        file(host / "sub" / "d.txt", "host0");
        fs::create_directory_symlink("../outdir", disc / "up");
        fs::create_symlink("../outside.txt", disc / "PSP_GAME" / "uplink.txt");
        fs::create_directory_symlink("../host0", ms / "tohost");
        fs::create_symlink("../nothing", ms / "dangling");
        fs::create_symlink("c.txt", host / "inner.txt");
        fs::create_directory_symlink(".", host / "self");
        fs::create_directory_symlink(root, host / "root");
        fs::create_directory_symlink("/etc", host / "etc");
        psp::control::setSetting("VANTOR_DISC0_DIR", disc.string());
        psp::control::setSetting("VANTOR_MS0_DIR", ms.string());
        psp::control::setSetting("VANTOR_HOST0_DIR", host.string());
        if (sceIoChdir("host0:/") < 0) abort();
        return true;
    }();
    (void)done;
}

// The device a path names, by the folder behind it.
std::string_view deviceOf(std::string_view path) {
    size_t colon = path.find(':');
    size_t slash = path.find('/');
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) return "host0";
    std::string_view name = path.substr(0, colon);
    if (name == "umd0") return "disc0";
    if (name == "fatms0") return "ms0";
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUp();
    std::string path(reinterpret_cast<const char*>(data), size);
    path.resize(std::strlen(path.c_str()));
    SceUID fd = sceIoOpen(path.c_str(), SCE_O_RDONLY, 0);
    if (fd < 0) return 0;
    char text[16] = {};
    int n = sceIoRead(fd, text, sizeof text - 1);
    sceIoClose(fd);
    std::string_view device = deviceOf(path);
    if (device.substr(0, 3) == "tty") return 0;
    fuzzenv::reached();
    if (n < 0 || std::string_view(text, size_t(n)) != device) {
        std::fprintf(stderr, "fuzz: %s opened a file of %.*s\n", path.c_str(), n < 0 ? 0 : n, text);
        abort();
    }
    return 0;
}
