// The disc's file-name cache: the walk of the game's disc folder (the
// working folder "disc0:/PSP_GAME/USRDIR/", as the engine walks it) over a
// folder the input makes. The input is records {u8 kind (modulo 3: a file,
// a folder, a link), NUL-ended path below the folder, for a link a second
// NUL-ended word: its target}; the first 24 are made, a record whose path
// climbs out ("..") or passes through a link or a file is not. Each file
// holds its own path.
//
// Every file the walk can name (each folder's path, with its slashes, and
// the file's path at most 255 characters long) is found in the cache, and
// its sector path opens that file, unless another file's path has its
// hash (both are left out, and open by name); no link is in the cache.
// The hash is the path's, worked out here: the 1996 lookup2 hash of its
// bytes with the initial value 0x04C11DB7. An
// input reaches the walk's end when a file opens by its sector path, and
// when two files of one hash open by their names.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz_io.h"
#include "psp/qdio.h"
#include "sce_umd.h"

namespace {

namespace fs = std::filesystem;

// lookup2 (1996): a and b start at 0x9E3779B9, c at the initial value;
// 12-byte blocks add three little-endian words and mix; the last 0 to 11
// bytes are added (c's low byte keeps the length) and mixed once more.
uint32_t pathHash(const std::string& key) {
    auto mix = [](uint32_t& a, uint32_t& b, uint32_t& c) {
        a -= b; a -= c; a ^= c >> 13;
        b -= c; b -= a; b ^= a << 8;
        c -= a; c -= b; c ^= b >> 13;
        a -= b; a -= c; a ^= c >> 12;
        b -= c; b -= a; b ^= a << 16;
        c -= a; c -= b; c ^= b >> 5;
        a -= b; a -= c; a ^= c >> 3;
        b -= c; b -= a; b ^= a << 10;
        c -= a; c -= b; c ^= b >> 15;
    };
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    auto word = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
    uint32_t a = 0x9E3779B9u, b = a, c = 0x04C11DB7u;
    size_t left = key.size();
    for (; left >= 12; left -= 12, k += 12) {
        a += word(k);
        b += word(k + 4);
        c += word(k + 8);
        mix(a, b, c);
    }
    c += uint32_t(key.size());
    uint32_t* into[11] = {&a, &a, &a, &a, &b, &b, &b, &b, &c, &c, &c};
    for (size_t i = 0; i < left; ++i) *into[i] += uint32_t(k[i]) << (i < 8 ? 8 * (i % 4) : 8 * (i - 7));
    mix(a, b, c);
    return c;
}

// Makes the folders of `rel` below `base` that are missing; false when a
// part of it is a link or not a folder, or cannot be made.
bool makeParents(const fs::path& base, const std::string& rel) {
    std::string at = base;
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
        at = base.string() + "/" + rel.substr(0, slash);
        struct stat st;
        if (::lstat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
        } else if (::mkdir(at.c_str(), 0777) != 0) {
            return false;
        }
    }
    return true;
}

// The path made plain ("a//b/" is "a/b"), or empty when it climbs out or
// names nothing.
std::string plain(const std::string& path) {
    std::string out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};
        out += (out.empty() ? "" : "/") + part;
    }
    return out;
}

// What the walk meets below `folder` (links not followed): the files, by
// path, and the links.
void walk(const fs::path& folder, const std::string& rel, std::map<std::string, bool>& found) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::string key = (rel.empty() ? "" : rel + "/") + e.path().filename().string();
        if (e.is_symlink(ec)) {
            found[key] = false;
        } else if (e.is_directory(ec)) {
            // The walk builds "/<key>/" for a folder, at most 255 characters.
            if (key.size() + 2 <= QDIO_MAX_PATH) walk(e.path(), key, found);
        } else if (e.is_regular_file(ec) && key.size() <= QDIO_MAX_PATH) {
            found[key] = true;
        }
    }
}

// Whether the console path opens the file of `key` (which holds its key).
bool opens(const char* path, const std::string& key) {
    char bytes[QDIO_MAX_PATH + 2];
    int n = -1;
    SceUID fd = sceIoOpen(path, SCE_O_RDONLY, 0);
    if (fd >= 0) {
        n = sceIoRead(fd, bytes, sizeof bytes);
        sceIoClose(fd);
    }
    return n == int(key.size()) && std::memcmp(bytes, key.data(), key.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzio::makeDevices();
    static bool ready = sceUmdActivate(1, "disc0:") == 0;  // the disc readable, as the engine makes it
    if (!ready) fuzzenv::fail("the disc does not start");
    static const bool known = pathHash("abc") == 0x83C969CAu && pathHash("") == 0x10601BECu;
    if (!known) fuzzenv::fail("the model's hash does not give the known values of \"abc\" and \"\"");
    static const fs::path usrdir = fuzzio::root() / "disc0" / "PSP_GAME" / "USRDIR";
    int folder = ::open(usrdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) fuzzenv::fail("the game's disc folder does not open");
    fuzzio::empty(folder);
    ::close(folder);
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    auto word = [&] {
        if (at >= text.size()) return std::string();
        size_t end = std::min(text.find('\0', at), text.size());
        std::string w = text.substr(at, end - at);
        at = end + 1;
        return w;
    };
    for (int records = 0; records < 24 && at < text.size(); ++records) {
        const int kind = uint8_t(text[at++]) % 3;
        std::string rel = plain(word());
        std::string target = kind == 2 ? word() : std::string();
        if (rel.empty() || !makeParents(usrdir, rel)) continue;
        const std::string path = (usrdir / rel).string();
        if (kind == 0) {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                if (::write(fd, rel.data(), rel.size()) != ssize_t(rel.size())) fuzzenv::fail("%s not written", path.c_str());
                ::close(fd);
            }
        } else if (kind == 1) {
            ::mkdir(path.c_str(), 0777);
        } else if (!target.empty()) {
            ::symlink(target.c_str(), path.c_str());
        }
    }
    // The disc's sector numbers are given anew to the files now there.
    psp::control::setSetting("VANTOR_DISC0_DIR", (fuzzio::root() / "disc0").string());
    if (sceIoChdir("disc0:/PSP_GAME/USRDIR/") < 0) fuzzenv::fail("the game's disc folder is no working folder");
    tagQDIO_CACHE* cache = qdIoFillCache("/", nullptr, 1);
    if (!cache) fuzzenv::fail("the walk of the game's disc folder made no cache");

    std::map<std::string, bool> found;
    walk(usrdir, "", found);
    std::map<unsigned, int> hashes;
    for (const auto& [key, isFile] : found) {
        if (isFile) ++hashes[pathHash(key)];
    }
    int files = 0;
    for (const auto& [key, isFile] : found) {
        char sectors[64] = "";
        tagQDIO_CACHE_ENTRY* entry = qdIoGetCachedName(key.c_str(), sectors);
        const char* wrong = nullptr;
        if (!isFile) {
            if (entry) wrong = "a link is in the cache";
        } else if (hashes[pathHash(key)] > 1) {
            if (entry) {
                wrong = "a path that shares its hash is in the cache";
            } else if (!opens(key.c_str(), key)) {
                wrong = "a path that shares its hash does not open by its name";
            } else {
                fuzzenv::reached("two files of one hash opened by their names");
            }
        } else if (!entry) {
            wrong = "a file is not in the cache";
        } else {
            ++files;
            if (!opens(sectors, key)) {
                wrong = "a file's sector path opens another file";
            } else {
                fuzzenv::reached("a file opened by its sector path");
            }
        }
        if (wrong) fuzzenv::fail("%s: '%s' (%s)", wrong, key.c_str(), sectors);
    }
    if (qdIoGetNumFiles() != files) fuzzenv::fail("the cache holds %d files, the walk meets %d", qdIoGetNumFiles(), files);
    qdIoClearCache(nullptr);
    return 0;
}
