// Calls that change the file system, on the device folders of fuzz_io.h:
// the input is records {u8 call, NUL-ended path, for a rename a second
// NUL-ended path}, the call (its low three bits, modulo 6) one of: open
// with the flags of the byte's upper bits and write a byte, remove, mkdir,
// rmdir, rename, chdir; the first 64 records are run. Nothing is ever
// written under "disc0:", and nothing outside the folder of the device (or
// devices) a call names: after each call, every file, folder and link
// outside them is as it was. "ms0:" and "host0:" are made anew for each
// input, and "host0:/" is the working folder again. An input reaches the
// end of each kind of call it makes succeed.
//
// What lies outside the writable devices' folders never changes: the
// kernel reports any change of its folders and files (inotify), which
// costs a read after each call. A writable device's folder is listed
// before a call that does not name it and compared after.
#include <sys/inotify.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_io.h"

namespace {

// Watches every folder outside the writable devices' folders; the files in
// a folder are watched with it.
struct RestWatch {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);

    explicit RestWatch(const std::filesystem::path& root) {
        watch(root);
        for (auto it = std::filesystem::recursive_directory_iterator(root); it != decltype(it)(); ++it) {
            if (it->is_symlink() || !it->is_directory()) continue;
            if (it.depth() == 0 && (it->path().filename() == "ms0" || it->path().filename() == "host0")) {
                it.disable_recursion_pending();
                continue;
            }
            watch(it->path());
        }
    }

    void watch(const std::filesystem::path& folder) {
        const uint32_t changes = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE | IN_CREATE | IN_DELETE |
                                 IN_DELETE_SELF | IN_MOVE_SELF;
        if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), changes) < 0) abort();
    }

    // Whether anything changed since the last look.
    bool changed() {
        alignas(inotify_event) char events[4096];
        bool any = false;
        while (::read(fd, events, sizeof events) > 0) any = true;
        return any;
    }
};

// A writable device's folder, listed when a call may have changed it.
struct Device {
    const char* name;
    std::string folder;
    std::string listing;
    bool stale = true;

    const std::string& now() {
        if (stale) fuzzio::listTree(folder, listing);
        stale = false;
        return listing;
    }
};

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
    static RestWatch* rest = new RestWatch(fuzzio::root());
    static Device devices[2] = {{"ms0", fuzzio::root() / "ms0", {}}, {"host0", fuzzio::root() / "host0", {}}};
    static std::string after;  // a device's folder after a call; its room kept
    fuzzio::makeWritable();
    if (sceIoChdir("host0:/") < 0) abort();
    rest->changed();  // the writable devices' folders made anew
    for (Device& d : devices) d.stale = true;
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
    static const char* const kDone[6] = {"a file written",  "a file removed", "a folder made",
                                         "a folder removed", "a name changed", "the working folder changed"};
    for (int calls = 0; calls < 64 && at < text.size(); ++calls) {
        const uint8_t call = data[at++];
        const int kind = (call & 7) % 6;
        std::string path = word();
        std::string target = kind == 4 ? word() : std::string();
        // A bare new name stays in the old name's folder.
        std::string named = deviceOf(path, cwd) + " ";
        if (kind == 4) named += deviceOf(target.find_first_of(":/") == std::string::npos ? path : target, cwd) + " ";
        auto names = [&](const Device& d) { return named.find(std::string(d.name) + " ") != std::string::npos; };
        for (Device& d : devices) {
            if (!names(d)) d.now();  // as it is before the call
        }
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
                    if (deviceOf(path, cwd) != "tty" && sceIoWrite(fd, "x", 1) == 1) result = 0;
                    sceIoClose(fd);
                }
                break;
            }
            case 1: result = sceIoRemove(path.c_str()); break;
            case 2: result = sceIoMkdir(path.c_str(), 0777); break;
            case 3: result = sceIoRmdir(path.c_str()); break;
            case 4: result = sceIoRename(path.c_str(), target.c_str()); break;
            case 5:
                result = sceIoChdir(path.c_str());
                if (result >= 0) cwd = deviceOf(path, cwd);
                break;
        }
        if (result >= 0) fuzzenv::reached(kDone[kind]);
        // A device the call names may have changed: it is listed again
        // before the next call that does not name it.
        const char* broken = rest->changed() ? "the rest" : nullptr;
        for (Device& d : devices) {
            if (names(d)) {
                d.stale = true;
                continue;
            }
            fuzzio::listTree(d.folder, after);
            if (after != d.now()) broken = d.name;
        }
        if (broken) {
            std::fprintf(stderr, "fuzz: call %d on '%s' '%s' changed %s\n", kind, path.c_str(), target.c_str(), broken);
            abort();
        }
    }
    return 0;
}
