// The device folders of the file targets, in the process's temporary
// folder: files that hold their own console path ("ms0:/b.txt"), links that
// lead inside and outside, and files outside every device ("outside").
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_base.h"
#include "pspcontrol/control.h"
#include "sce_io.h"

namespace fuzzio {

namespace fs = std::filesystem;

inline void file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) fuzzenv::fail("%s not written", path.c_str());
    ::close(fd);
}

inline fs::path root() { return fuzzenv::temporaryFolder(); }

// Calls each(name) for each name in the folder open as `dir` but "." and
// "..", read with system calls into a buffer on the stack (a folder stream
// is allocated anew each time); whether each() returned true for any.
template <typename F>
bool forEachName(int dir, F each) {
    alignas(8) char entries[2048];
    bool any = false;
    long n;
    while ((n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
        for (long at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(entries + at);
            at += e->d_reclen;
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && each(e->d_name)) any = true;
        }
    }
    return any;
}

// Removes what the folder open as `dir` holds, links not followed.
inline void empty(int dir) {
    // Passes over the names until one removes nothing: a name read after
    // others went may have been passed over.
    auto remove = [dir](const char* name) {
        if (::unlinkat(dir, name, 0) == 0) return true;
        int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return false;
        empty(sub);
        ::close(sub);
        return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
    };
    while (forEachName(dir, remove)) ::lseek(dir, 0, SEEK_SET);
}

// Removes a host folder and what it holds.
inline void removeFolder(const fs::path& path) {
    int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    empty(dir);
    ::close(dir);
    ::rmdir(path.c_str());
}

// The folders of "ms0:" and "host0:", made anew.
inline void makeWritable() {
    fs::path ms = root() / "ms0", host = root() / "host0";
    removeFolder(ms);
    removeFolder(host);
    file(ms / "b.txt", "ms0:/b.txt");
    file(ms / "Dir" / "C.txt", "ms0:/Dir/C.txt");
    file(host / "c.txt", "host0:/c.txt");
    file(host / "sub" / "d.txt", "host0:/sub/d.txt");
    fs::create_directory_symlink("../host0", ms / "tohost");
    fs::create_symlink("../nothing", ms / "dangling");
    fs::create_symlink("../b.txt", ms / "Dir" / "up.txt");
    fs::create_directory_symlink("../outdir", ms / "out");
    fs::create_symlink("c.txt", host / "inner.txt");
    fs::create_directory_symlink(".", host / "self");
    fs::create_directory_symlink(root(), host / "root");
    fs::create_directory_symlink(root() / "outdir", host / "outdir");
}

// Every folder, once a process, and the working folder "host0:/".
inline void makeDevices() {
    static bool done = [] {
        fs::path disc = root() / "disc0";
        file(root() / "outside.txt", "outside");
        file(root() / "outdir" / "secret.txt", "outside");
        file(disc / "PSP_GAME" / "USRDIR" / "a.txt", "disc0:/PSP_GAME/USRDIR/a.txt");
        file(disc / "PSP_GAME" / "PARAM.SFO", "disc0:/PSP_GAME/PARAM.SFO");
        fs::create_directory_symlink("../outdir", disc / "up");
        fs::create_symlink("../outside.txt", disc / "PSP_GAME" / "uplink.txt");
        makeWritable();
        psp::control::setSetting("VANTOR_DISC0_DIR", (root() / "disc0").string());
        psp::control::setSetting("VANTOR_MS0_DIR", (root() / "ms0").string());
        psp::control::setSetting("VANTOR_HOST0_DIR", (root() / "host0").string());
        if (sceIoChdir("host0:/") < 0) fuzzenv::fail("host0:/ is no working folder");
        return true;
    }();
    (void)done;
}

// The device a console path names by the folder behind it ("host0" for a
// relative path: the working folder's), or "tty" for a console device.
inline std::string_view deviceOf(std::string_view path) {
    size_t colon = path.find(':');
    size_t slash = path.find('/');
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) return "host0";
    std::string_view name = path.substr(0, colon);
    if (name == "umd0") return "disc0";
    if (name == "fatms0") return "ms0";
    if (name.substr(0, 3) == "tty") return "tty";
    return name;
}

// An entry of a listing: its type and mode, and a file's size and first
// 64 bytes, or a link's target.
struct Entry {
    mode_t mode = 0;
    off_t size = 0;
    std::string bytes;
    bool operator==(const Entry&) const = default;
};

// A listing: the entries below a folder (links not followed) by their
// paths, each "<prefix>/<path>".
using Tree = std::map<std::string, Entry>;

// Adds what the folder open as `dir` holds, `rel` its path in the listing,
// but the contents of the folders `skip` names ("/ms0", from the top).
inline void addTree(int dir, std::string& rel, size_t top, Tree& out, std::initializer_list<std::string_view> skip) {
    forEachName(dir, [&](const char* name) {
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        const size_t parent = rel.size();
        rel += '/';
        rel += name;
        Entry& e = out[rel];
        e.mode = st.st_mode;
        char bytes[64];
        if (S_ISLNK(st.st_mode)) {
            ssize_t got = ::readlinkat(dir, name, bytes, sizeof bytes);
            if (got > 0) e.bytes.assign(bytes, size_t(got));
        } else if (S_ISREG(st.st_mode)) {
            e.size = st.st_size;
            int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ssize_t got = ::read(fd, bytes, sizeof bytes);
                if (got > 0) e.bytes.assign(bytes, size_t(got));
                ::close(fd);
            }
        } else if (S_ISDIR(st.st_mode) &&
                   std::find(skip.begin(), skip.end(), std::string_view(rel).substr(top)) == skip.end()) {
            int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                addTree(sub, rel, top, out, skip);
                ::close(sub);
            }
        }
        rel.resize(parent);
        return true;
    });
}

// Adds the listing of a host folder, its paths behind `prefix` (the folder
// itself at `prefix` when there is one).
inline void addTree(const std::string& folder, const std::string& prefix, Tree& out,
                    std::initializer_list<std::string_view> skip = {}) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    struct stat st;
    if (!prefix.empty() && ::fstat(dir, &st) == 0) out[prefix].mode = st.st_mode;
    std::string rel = prefix;
    addTree(dir, rel, prefix.size(), out, skip);
    ::close(dir);
}

inline bool under(const std::string& path, const std::string& top) {
    return path.size() >= top.size() && path.compare(0, top.size(), top) == 0 &&
           (path.size() == top.size() || path[top.size()] == '/');
}

// The full console path: as given with a device, else after the working folder.
inline std::string fullPath(const std::string& path, const std::string& cwd) {
    size_t colon = path.find(':');
    size_t slash = path.find('/');
    return colon != std::string::npos && (slash == std::string::npos || colon < slash) ? path : cwd + path;
}

// What a path names by the device's rules: a relative path follows the
// working folder, "." and ".." are taken as they stand (none climbs out),
// and each name is an entry's exact name, else its name in any case; a
// name of more than 255 bytes on the way names nothing. The
// entry's path in a listing of the device folders ("/ms0/Dir/C.txt", an
// existing entry's own name in the case it has), its device, and whether
// it is known: on a device of the listing, no link on the way, no name in
// two cases.
struct Named {
    std::string device;
    bool known = false;
    std::string path;
};

inline Named nameOf(const std::string& consolePath, const std::string& cwd, const Tree& tree) {
    Named n;
    const std::string full = fullPath(consolePath, cwd);
    const size_t colon = full.find(':');
    if (colon == std::string::npos) return n;
    n.device = deviceOf(full);
    n.path = "/" + n.device;
    if (!tree.count(n.path)) return n;
    std::vector<std::string> parts;
    size_t at = colon + 1;
    while (at <= full.size()) {
        size_t end = std::min(full.find('/', at), full.size());
        std::string part = full.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return n;  // climbs out: names nothing
            parts.pop_back();
        } else if (part.size() > 255) {
            return n;
        } else {
            parts.push_back(part);
        }
    }
    n.known = true;
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string exact = n.path + "/" + parts[k], match;
        int matches = 0;
        if (!tree.count(exact)) {
            for (auto it = tree.upper_bound(n.path + "/"); it != tree.end() && under(it->first, n.path); ++it) {
                const std::string& key = it->first;
                if (key.find('/', n.path.size() + 1) == std::string::npos &&
                    strcasecmp(key.c_str() + n.path.size() + 1, parts[k].c_str()) == 0) {
                    match = key;
                    ++matches;
                }
            }
        }
        n.path = tree.count(exact) || matches == 0 ? exact : match;
        if (matches > 1) n.known = false;
        auto it = tree.find(n.path);
        if (k + 1 < parts.size() && it != tree.end() && S_ISLNK(it->second.mode)) n.known = false;
    }
    return n;
}

}  // namespace fuzzio
