// Calls that change the file system, on the device folders of fuzz_io.h:
// the input is records {u8 call, NUL-ended path, for a rename a second
// NUL-ended path}, the call (its low three bits, modulo 6) one of: open
// with the flags of the byte's upper bits and write a byte, remove, mkdir,
// rmdir, rename, chdir. Nothing is ever written under "disc0:", and nothing
// outside the folder of the device (or devices) a call names: after each
// call, every file, folder and link outside them is as it was. "ms0:" and
// "host0:" are made anew for each input, and "host0:/" is the working
// folder again.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_io.h"

namespace {

// Name, type, size, first bytes or link target of everything under `folder`
// (links are not followed), one line each; the contents of the writable
// devices' folders are left out when `rest` is set.
void listTree(const std::string& folder, const std::string& rel, std::string& out, bool rest = false) {
    DIR* d = ::opendir((folder + rel).c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        std::string name = rel + "/" + e->d_name;
        std::string path = folder + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        out += name + " " + std::to_string(st.st_mode) + " ";
        char bytes[64];
        if (S_ISREG(st.st_mode)) out += std::to_string(st.st_size) + " ";
        if (S_ISLNK(st.st_mode)) {
            ssize_t n = ::readlink(path.c_str(), bytes, sizeof bytes);
            if (n > 0) out.append(bytes, size_t(n));
        } else if (S_ISREG(st.st_mode)) {
            FILE* f = std::fopen(path.c_str(), "rb");
            if (f) {
                out.append(bytes, std::fread(bytes, 1, sizeof bytes, f));
                std::fclose(f);
            }
        } else if (S_ISDIR(st.st_mode) && !(rest && (name == "/ms0" || name == "/host0"))) {
            listTree(folder, name, out, rest);
        }
        out += "\n";
    }
    ::closedir(d);
}

// What lies outside the two writable devices' folders, and inside each.
struct Trees {
    std::string rest, ms, host;
};

Trees trees() {
    Trees t;
    const std::string root = fuzzio::root();
    listTree(root, "", t.rest, true);
    listTree(root + "/ms0", "", t.ms);
    listTree(root + "/host0", "", t.host);
    return t;
}

// The device a console path names ("host0" for a relative path while the
// working folder is host0's).
std::string deviceOf(std::string_view path, const std::string& cwd) {
    size_t colon = path.find(':');
    size_t slash = path.find('/');
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) return cwd;
    return std::string(fuzzio::deviceOf(path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzio::makeDevices();
    fuzzio::makeWritable();
    if (sceIoChdir("host0:/") < 0) abort();
    static const std::string rest = trees().rest;
    Trees now = trees();
    std::string cwd = "host0";
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    auto word = [&] {
        if (at >= text.size()) return std::string();
        size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        std::string w = text.substr(at, end - at);
        at = end + 1;
        return w;
    };
    bool changed = false;
    while (at < text.size()) {
        const uint8_t call = data[at++];
        const int kind = (call & 7) % 6;
        std::string path = word();
        std::string target = kind == 4 ? word() : std::string();
        // A bare new name stays in the old name's folder.
        std::string devices = deviceOf(path, cwd) + " ";
        if (kind == 4) devices += deviceOf(target.find_first_of(":/") == std::string::npos ? path : target, cwd) + " ";
        int result = -1;
        switch (kind) {
            case 0: {
                static const int access[] = {SCE_O_RDONLY, SCE_O_WRONLY, SCE_O_RDWR, SCE_O_WRONLY};
                int flags = access[(call >> 3) & 3];
                if (call & 0x20) flags |= SCE_O_CREAT;
                if (call & 0x40) flags |= SCE_O_TRUNC;
                if (call & 0x80) flags |= SCE_O_APPEND | SCE_O_EXCL;
                SceUID fd = sceIoOpen(path.c_str(), flags, 0777);
                if (fd >= 0) {
                    if (deviceOf(path, cwd) != "tty") result = sceIoWrite(fd, "x", 1);
                    sceIoClose(fd);
                }
                break;
            }
            case 1: result = sceIoRemove(path.c_str()); break;
            case 2: result = sceIoMkdir(path.c_str(), 0777); break;
            case 3: result = sceIoRmdir(path.c_str()); break;
            case 4: result = sceIoRename(path.c_str(), target.c_str()); break;
            case 5:
                if (sceIoChdir(path.c_str()) >= 0) cwd = deviceOf(path, cwd);
                break;
        }
        if (result >= 0) changed = true;
        Trees after = trees();
        const char* broken = after.rest != rest                                                       ? "the rest"
                             : devices.find("ms0 ") == std::string::npos && after.ms != now.ms       ? "ms0:"
                             : devices.find("host0 ") == std::string::npos && after.host != now.host ? "host0:"
                                                                                                      : nullptr;
        if (broken) {
            std::fprintf(stderr, "fuzz: call %d on '%s' '%s' changed %s\n", kind, path.c_str(), target.c_str(), broken);
            abort();
        }
        now = std::move(after);
    }
    if (changed) fuzzenv::reached();
    return 0;
}
