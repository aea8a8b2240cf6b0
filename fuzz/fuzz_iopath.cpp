// Console paths mapped to device folders: the input is a path (up to its
// first zero byte) opened for reading with sceIoOpen. The devices' folders
// hold files that hold their own console path, links that lead inside and
// outside, and files outside every device (fuzz_io.h). What the path names
// is worked out here from a listing of the whole temporary folder: a
// relative path follows the working folder "host0:/", "." and ".." are
// taken as they stand (none climbs out of the device), each name is an
// entry's exact name, else its name in any case, a link goes on from where
// its target leads, and what the path leads to must lie in the device's
// folder. A path of the console's length that names a file opens that
// file; a path that names no file (none there, a folder, a place outside
// the device) opens none. Where the listing cannot tell (a name in two
// cases, a disc sector path), what opens is a file of the device.
#include <strings.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz_io.h"
#include "sce_umd.h"

namespace {

using fuzzio::Tree;

constexpr size_t kLongestPath = 1023, kLongestName = 255;

// What a path names: a file (its key in the listing), nothing that opens,
// a console device, or what the listing cannot tell.
struct Named {
    enum Kind { kFile, kNone, kTty, kUnknown } kind = kNone;
    std::string device;  // the folder's name: "disc0", "ms0", "host0"
    std::string key;     // a file's, in the listing
};

// The names of a path, split at its slashes ("" and "." dropped).
std::vector<std::string> namesOf(std::string_view path) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        std::string name(path.substr(at, end - at));
        at = end + 1;
        if (!name.empty() && name != ".") names.push_back(std::move(name));
    }
    return names;
}

bool isFolder(const Tree& tree, const std::string& key) {
    if (key.empty()) return true;  // the temporary folder itself
    auto it = tree.find(key);
    return it != tree.end() && S_ISDIR(it->second.mode);
}

// Walks `names` from the folder `at` (a key of the listing, "" the
// temporary folder), the way the host resolves a path: ".." goes up (out of
// the listing: outside), each name the exact one, else the one in any case,
// a link followed to where its target leads. The key reached, or none:
// `outside` when the walk left the temporary folder, `unknown` when the
// listing cannot tell.
std::optional<std::string> walk(const Tree& tree, std::string at, const std::vector<std::string>& names, int links,
                                bool& outside, bool& unknown) {
    for (const std::string& name : names) {
        if (name == "..") {
            if (at.empty()) {
                outside = true;
                return std::nullopt;
            }
            at.resize(at.rfind('/'));
            continue;
        }
        if (!isFolder(tree, at)) return std::nullopt;  // a file or nothing has no names in it
        std::string key = at + "/" + name;
        if (!tree.count(key)) {
            int matches = 0;
            for (auto it = tree.upper_bound(at + "/"); it != tree.end() && fuzzio::under(it->first, at); ++it) {
                if (it->first.find('/', at.size() + 1) == std::string::npos &&
                    strcasecmp(it->first.c_str() + at.size() + 1, name.c_str()) == 0) {
                    key = it->first;
                    ++matches;
                }
            }
            if (matches > 1) unknown = true;
            if (matches != 1) return std::nullopt;
        }
        const fuzzio::Entry& e = tree.at(key);
        if (!S_ISLNK(e.mode)) {
            at = key;
            continue;
        }
        if (links == 0) {
            unknown = true;
            return std::nullopt;
        }
        // A link: on from its folder, or from the temporary folder's place
        // for an absolute target inside it.
        std::string from = at;
        std::string target = e.bytes;
        if (!target.empty() && target[0] == '/') {
            const std::string root = fuzzio::root();
            if (target.compare(0, root.size(), root) != 0 || (target.size() > root.size() && target[root.size()] != '/')) {
                outside = true;
                return std::nullopt;
            }
            from.clear();
            target = target.substr(root.size());
        }
        std::optional<std::string> led = walk(tree, from, namesOf(target), links - 1, outside, unknown);
        if (!led) return std::nullopt;
        at = *led;
    }
    return at;
}

Named nameOf(const std::string& path, const Tree& tree) {
    Named n;
    const std::string full = fuzzio::fullPath(path, "host0:/");
    if (full.size() > kLongestPath) return n;
    const size_t colon = full.find(':');
    const std::string device = full.substr(0, colon);
    if (device == "tty0" || device == "tty1" || device == "tty2" || device == "tty3") {
        n.kind = Named::kTty;
        return n;
    }
    n.device = device == "umd0" ? "disc0" : device == "fatms0" ? "ms0" : device;
    if (n.device != "disc0" && n.device != "ms0" && n.device != "host0") return n;
    // ".." and over-long names first, over the whole path.
    std::vector<std::string> names;
    for (std::string& name : namesOf(std::string_view(full).substr(colon + 1))) {
        if (name == "..") {
            if (names.empty()) return n;  // climbs out of the device
            names.pop_back();
            continue;
        }
        if (name.size() > kLongestName) return n;
        names.push_back(std::move(name));
    }
    if (n.device == "disc0" && names.size() == 1 && names[0].compare(0, 7, "sce_lbn") == 0) {
        n.kind = Named::kUnknown;  // a sector path: the disc's own numbering
        return n;
    }
    bool outside = false, unknown = false;
    const std::optional<std::string> key = walk(tree, "/" + n.device, names, 8, outside, unknown);
    if (unknown) {
        n.kind = Named::kUnknown;
    } else if (key && fuzzio::under(*key, "/" + n.device) && S_ISREG(tree.at(*key).mode)) {
        n.kind = Named::kFile;
        n.key = *key;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzio::makeDevices();
    static const bool ready = sceUmdActivate(1, "disc0:") == 0;  // the disc readable, as the engine makes it
    if (!ready) fuzzenv::fail("the disc drive could not be activated");
    static const Tree* everything = [] {
        auto* tree = new Tree;
        fuzzio::addTree(fuzzio::root(), "", *tree);
        return tree;
    }();
    std::string path(reinterpret_cast<const char*>(data), size);
    path.resize(std::strlen(path.c_str()));
    SceUID fd = sceIoOpen(path.c_str(), SCE_O_RDONLY, 0);
    const Named named = nameOf(path, *everything);
    if (fd < 0) {
        if (named.kind == Named::kFile)
            fuzzenv::fail("'%s' names the file %s, and its open failed: 0x%08x", path.c_str(), named.key.c_str(), unsigned(fd));
        return 0;
    }
    if (named.kind == Named::kTty) {
        // A console device reads the process's standard input: never here.
        sceIoClose(fd);
        return 0;
    }
    char text[64] = {};
    int n = sceIoRead(fd, text, sizeof text - 1);
    sceIoClose(fd);
    fuzzenv::reached("a file opened and read");
    const std::string_view got(text, n < 0 ? 0 : size_t(n));
    switch (named.kind) {
        case Named::kFile:
            // The file holds its own console path.
            if (got != everything->at(named.key).bytes)
                fuzzenv::fail("'%s' opened the file of '%.*s', not the file %s", path.c_str(), int(got.size()), got.data(),
                              named.key.c_str());
            fuzzenv::reached("the file a path names opened");
            break;
        case Named::kUnknown:
            if (got.substr(0, named.device.size() + 1) != named.device + ":")
                fuzzenv::fail("'%s' opened the file of '%.*s', outside %s", path.c_str(), int(got.size()), got.data(),
                              named.device.c_str());
            break;
        default:
            fuzzenv::fail("'%s' names no file, and it opened the file of '%.*s'", path.c_str(), int(got.size()), got.data());
    }
    return 0;
}
