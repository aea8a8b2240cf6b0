// Calls that change the file system, on the device folders of fuzz_io.h:
// the input is records {u8 call, NUL-ended path, for a rename a second
// NUL-ended path}, the call (its low three bits, modulo 6) one of: open
// with the flags of the byte's upper bits and write a byte, remove, mkdir,
// rmdir, rename, chdir; the first 64 records are run. "ms0:" and "host0:"
// are made anew for each input, and "host0:/" is the working folder again.
//
// Each call is checked against what it names, by the change it made on
// disk: the writable devices' folders are listed before and after it. A
// call that fails changes nothing (an open that succeeded may have made or
// emptied its file); an open with the create and exclusive bits of an
// entry that is there fails. One that succeeds made exactly its change: the file
// it names written with "x" (made, emptied first, appended to, or its
// first byte replaced, as its flags say), the file or link it names gone,
// the folder it names made (empty) or gone, the entry it names moved (with
// what it holds) to the new name, replacing what was there; a change of
// the working folder changes nothing on disk, and later relative paths
// name entries in the new folder. A path names an entry by the device's
// rules: a relative path follows the working folder, "." and ".." are
// taken as they stand, and each name is an entry's exact name, else its
// name in any case; where a link lies on the way (the system follows it)
// or names match in more than one case, the call is checked to make one
// such change somewhere. Nothing is ever written under "disc0:", and
// nothing outside the writable devices' folders changes: the kernel
// reports any change of them (inotify). An input reaches the end of each
// kind of call it makes succeed on the entry its path names.
#include <strings.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "fuzz_io.h"

namespace {

using fuzzio::Entry;
using fuzzio::fullPath;
using fuzzio::Named;
using fuzzio::Tree;
using fuzzio::under;

bool writable(const Named& n) { return n.device == "ms0" || n.device == "host0"; }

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
        if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), changes) < 0)
            fuzzenv::fail("%s cannot be watched", folder.c_str());
    }

    // Whether anything changed since the last look.
    bool changed() {
        alignas(inotify_event) char events[4096];
        bool any = false;
        while (::read(fd, events, sizeof events) > 0) any = true;
        return any;
    }
};

// Both writable devices' folders, their paths "/ms0/..." and "/host0/...".
Tree listDevices() {
    Tree tree;
    fuzzio::addTree(fuzzio::root() / "ms0", "/ms0", tree);
    fuzzio::addTree(fuzzio::root() / "host0", "/host0", tree);
    return tree;
}

// The listing after moving `from` (and what it holds) to `to`, replacing what was there.
Tree moved(const Tree& before, const std::string& from, const std::string& to) {
    Tree out;
    for (const auto& [path, e] : before) {
        if (under(path, to)) continue;
        out[under(path, from) ? to + path.substr(from.size()) : path] = e;
    }
    return out;
}

// The first path where two listings differ, said as what each has there.
std::string difference(const Tree& want, const Tree& got) {
    auto say = [](const Tree& t, const std::string& path) {
        auto it = t.find(path);
        if (it == t.end()) return std::string("nothing");
        const Entry& e = it->second;
        if (S_ISDIR(e.mode)) return std::string("a folder");
        if (S_ISLNK(e.mode)) return "a link to '" + e.bytes + "'";
        return "a file of " + std::to_string(e.size) + " bytes '" + e.bytes.substr(0, 16) + "'";
    };
    auto w = want.begin();
    auto g = got.begin();
    while (w != want.end() || g != got.end()) {
        std::string path = w == want.end() ? g->first : g == got.end() ? w->first : std::min(w->first, g->first);
        Entry none;
        const Entry& we = w != want.end() && w->first == path ? w->second : none;
        const Entry& ge = g != got.end() && g->first == path ? g->second : none;
        bool folders = S_ISDIR(we.mode) && S_ISDIR(ge.mode);  // a new folder's mode is the system's
        if (!(we == ge) && !folders) return path + ": " + say(got, path) + ", not " + say(want, path);
        if (w != want.end() && w->first == path) ++w;
        if (g != got.end() && g->first == path) ++g;
    }
    return {};
}

// The file at `path` after a write of "x" with the call's flags: made or
// emptied first ("x"), appended to, or its first byte replaced.
Entry written(const Tree& before, const Tree& after, const std::string& path, uint8_t call) {
    auto it = before.find(path);
    if (it == before.end() || (call & 0x40)) {
        auto made = after.find(path);  // a new file's mode is the system's
        mode_t mode = it != before.end() ? it->second.mode
                      : made != after.end() && S_ISREG(made->second.mode) ? made->second.mode
                                                                          : mode_t(S_IFREG);
        return Entry{mode, 1, "x"};
    }
    Entry e = it->second;
    if (call & 0x80) {
        if (e.bytes.size() < 64) e.bytes += 'x';
        e.size += 1;
    } else {
        if (e.bytes.empty()) e.bytes = "x";
        e.bytes[0] = 'x';
        e.size = std::max<off_t>(e.size, 1);
    }
    return e;
}

// The paths whose entries differ between two listings, by how.
struct Change {
    std::vector<std::string> gone, made, altered;
    size_t count() const { return gone.size() + made.size() + altered.size(); }
};

Change changeOf(const Tree& before, const Tree& after) {
    Change c;
    for (const auto& [path, e] : before) {
        auto it = after.find(path);
        if (it == after.end()) {
            c.gone.push_back(path);
        } else if (!(it->second == e)) {
            c.altered.push_back(path);
        }
    }
    for (const auto& [path, e] : after) {
        if (!before.count(path)) c.made.push_back(path);
    }
    return c;
}

// What is wrong with the change a call made, or nothing.
std::string checkChange(int kind, uint8_t call, int result, bool opened, const Named& first, const Named& second,
                        const Tree& before, const Tree& after) {
    const Change c = changeOf(before, after);
    if (result < 0) {
        if (c.count() == 0) return {};
        // An open that succeeded may have made or emptied its file.
        if (opened && c.count() == 1 && c.gone.empty()) {
            const Entry& e = after.at(c.made.empty() ? c.altered[0] : c.made[0]);
            if (S_ISREG(e.mode) && e.size == 0) return {};
        }
        return "it failed and changed " + difference(before, after);
    }
    auto modeOf = [](const Tree& t, const std::string& path) {
        auto it = t.find(path);
        return it == t.end() ? mode_t(0) : it->second.mode;
    };
    auto want = [&](Tree expected) { return expected == after ? std::string() : difference(expected, after); };
    switch (kind) {
        case 0: {
            if ((call & 0xA0) == 0xA0 && first.known && before.count(first.path))
                return "it opened " + first.path + ", which is there, with the create and exclusive bits";
            if (first.known && !S_ISLNK(modeOf(before, first.path))) {
                Tree expected = before;
                expected[first.path] = written(before, after, first.path, call);
                return want(expected);
            }
            const std::string path = !c.made.empty() ? c.made[0] : !c.altered.empty() ? c.altered[0] : std::string();
            if (c.count() > 1 || !c.gone.empty() || (c.count() == 1 && !S_ISREG(after.at(path).mode)))
                return "a write changed " + difference(before, after);
            return {};
        }
        case 1:
        case 3: {
            const bool folder = kind == 3;
            if (first.known) {
                const mode_t mode = modeOf(before, first.path);
                if (mode == 0 || S_ISDIR(mode) != folder) return "it succeeded on " + first.path + ", which is no such entry";
                Tree expected = before;
                expected.erase(first.path);
                return want(expected);
            }
            if (c.count() != 1 || c.gone.size() != 1 || S_ISDIR(before.at(c.gone[0]).mode) != folder)
                return "it changed " + difference(before, after);
            return {};
        }
        case 2: {
            const std::string path = first.known ? first.path : c.made.size() == 1 ? c.made[0] : std::string();
            if (path.empty() || before.count(path) || !S_ISDIR(modeOf(after, path)))
                return "no folder " + (first.known ? first.path + " " : std::string()) + "made: " +
                       difference(before, after);
            Tree expected = before;
            expected[path] = after.at(path);
            return want(expected);
        }
        case 4: {
            if (first.known && second.known) {
                if (!before.count(first.path)) return "it succeeded on " + first.path + ", which is not there";
                if (strcasecmp(first.path.c_str(), second.path.c_str()) == 0 && c.count() == 0) return {};
                return want(moved(before, first.path, second.path));
            }
            if (c.count() == 0) return {};
            for (const std::string& from : c.gone) {
                for (const auto& [to, e] : after) {
                    if (moved(before, from, to) == after) return {};
                }
            }
            return "no entry moved: " + difference(before, after);
        }
        default:
            return c.count() == 0 ? std::string() : "a change of the working folder changed " + difference(before, after);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzio::makeDevices();
    static RestWatch* rest = new RestWatch(fuzzio::root());
    fuzzio::makeWritable();
    if (sceIoChdir("host0:/") < 0) fuzzenv::fail("host0:/ is no working folder");
    rest->changed();  // the writable devices' folders made anew
    std::string cwd = "host0:/";
    bool cwdKnown = true;  // no link on the way to it
    Tree before = listDevices();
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
    static const char* const kCall[6] = {"write", "remove", "mkdir", "rmdir", "rename", "chdir"};
    for (int calls = 0; calls < 64 && at < text.size(); ++calls) {
        const uint8_t call = data[at++];
        const int kind = (call & 7) % 6;
        std::string path = word();
        std::string target = kind == 4 ? word() : std::string();
        // A bare new name stays in the old name's folder.
        if (kind == 4 && target.find_first_of(":/") == std::string::npos) {
            target = path.substr(0, path.find_last_of("/:") + 1) + target;
        }
        Named first = fuzzio::nameOf(path, cwd, before), second = fuzzio::nameOf(target, cwd, before);
        const bool relative = fullPath(path, cwd) != path || (kind == 4 && fullPath(target, cwd) != target);
        if (!cwdKnown && relative) first.known = second.known = false;
        int result = -1;
        bool opened = false;
        switch (kind) {
            case 0: {
                static const int access[] = {SCE_O_RDONLY, SCE_O_WRONLY, SCE_O_RDWR, SCE_O_WRONLY};
                int flags = access[(call >> 3) & 3];
                if (call & 0x20) flags |= SCE_O_CREAT;
                if (call & 0x40) flags |= SCE_O_TRUNC;
                if (call & 0x80) flags |= SCE_O_APPEND | SCE_O_EXCL;
                SceUID fd = sceIoOpen(path.c_str(), flags, 0777);
                if (fd >= 0) {
                    opened = true;
                    if (first.device != "tty" && sceIoWrite(fd, "x", 1) == 1) result = 0;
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
                if (result >= 0) {
                    std::string full = fullPath(path, cwd);
                    if (full.back() != '/' && full.back() != ':') full += '/';
                    cwd = full;
                    // A link at its end is followed too.
                    cwdKnown = first.known && !S_ISLNK(before.count(first.path) ? before.at(first.path).mode : 0);
                }
                break;
        }
        Tree after = listDevices();
        std::string wrong = rest->changed() ? "it changed what lies outside the writable devices" : std::string();
        if (wrong.empty() && (writable(first) || (kind == 4 && writable(second)) || result < 0 || kind == 5))
            wrong = checkChange(kind, call, result, opened, first, second, before, after);
        else if (wrong.empty() && !(before == after))
            wrong = "it changed a writable device it does not name: " + difference(before, after);
        if (!wrong.empty())
            fuzzenv::fail("call %d, %s '%s'%s%s%s returned %d: %s", calls, kCall[kind], path.c_str(),
                          kind == 4 ? " to '" : "", target.c_str(), kind == 4 ? "'" : "", result, wrong.c_str());
        // Counted where the change was checked against the entry the path names.
        if (result >= 0 && (kind == 5 || (first.known && (kind != 4 || second.known)))) fuzzenv::reached(kDone[kind]);
        before = std::move(after);
    }
    return 0;
}
