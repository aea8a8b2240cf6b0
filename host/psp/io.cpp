// Files: devices mapped to host folders with confinement, a descriptor table,
// the console's status and directory records, disc sector paths.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <random>

#include "pspcontrol/control.h"
#include "psp/psp_internal.h"
#include "psp_host.h"
#include "sce_io.h"

namespace psp::host {
namespace {

// Serves the console's file calls from host folders. A path is made absolute, resolved part by
// part under its device's folder and checked for confinement before it is opened or changed. Open
// files and listings live as shared records in a descriptor table. Asynchronous calls do their
// work at once and park the result until a poll or wait fetches it. Disc files also get sector
// numbers, which must have been handed out before a sector path can open one. Replacement files
// are locked until a rename, a removal or a reset releases them.
constexpr int kMaxOpen = 128;
// Numbers 0 to 2 belong to the standard streams, which sit in the table permanently and do not
// count towards kMaxOpen.
constexpr int kFirstFd = 3;
// Length without the NUL; fullPath() applies it to the path as given and again after joining the
// working directory.
constexpr std::size_t kMaxPath = 1023;
constexpr std::size_t kMaxName = 255;
constexpr unsigned kFirstLbn = 0x100;
constexpr unsigned kSector = 2048;

// Tty has no host folder, so callers of resolve() handle it before they use any host path; None
// marks a name that matches no device.
enum class Dev { Disc, Ms, Host, Tty, None };

// The four named cases have host numbers above the shared range, so they are translated one by
// one. Numbers 1 to 34 go into the low bits of the base: ENOENT, 2, becomes base | 2. Everything
// else, zero included, becomes EIO.
int fromErrno(int e) {
    switch (e) {
        case ENAMETOOLONG: return SCE_ERROR_ERRNO_ENAMETOOLONG;
        case ENOTEMPTY: return SCE_ERROR_ERRNO_ENOTEMPTY;
        case ELOOP: return SCE_ERROR_ERRNO_ELOOP;
        case ENOTSUP: return SCE_ERROR_ERRNO_ENOTSUP;
        default: break;
    }
    if (e > 0 && e <= 34) return SCE_ERROR_ERRNO_BASE | e;  // same numbers on both sides
    return SCE_ERROR_ERRNO_EIO;
}

// ---- paths ----
struct Resolved {
    // For a tty path only this field is filled in and the three strings stay empty.
    Dev dev = Dev::None;
    std::string rel;   // inside the device, no leading slash ("" = its root)
    std::string host;  // absolute host path
    std::string root;  // the device's folder (real path)
};

// The match is exact and case-sensitive, on the name without its colon: "tty3" is a device, "tty4"
// and "MS0" are not.
Dev deviceOf(std::string_view name) {
    if (name == "disc0" || name == "umd0") return Dev::Disc;
    if (name == "ms0" || name == "fatms0") return Dev::Ms;
    if (name == "host0") return Dev::Host;
    if (name.size() == 4 && name.substr(0, 3) == "tty" && name[3] >= '0' && name[3] <= '3') return Dev::Tty;
    return Dev::None;
}

// The result may be relative or empty. resolve() passes it through realpath, and
// pspHostDeviceFolder() joins it to the process's working directory.
std::string folderOf(Dev d) {
    switch (d) {
        case Dev::Disc: return folderSetting("VANTOR_DISC0_DIR", "./disc0");
        case Dev::Ms: return folderSetting("VANTOR_MS0_DIR", "./ms0");
        case Dev::Host: return folderSetting("VANTOR_HOST0_DIR", "./host0");
        default: return {};
    }
}

// Returns 0 or the error to hand to the game. The stick's state is read under the kernel mutex;
// host folders and consoles are always ready.
int deviceReady(Dev d) {
    switch (d) {
        case Dev::Disc: return discAccess();
        case Dev::Ms: {
            std::lock_guard g(kernelMutex());
            return stickPresent() ? 0 : SCE_ERROR_ERRNO_ENODEV;
        }
        default: return 0;
    }
}

// A bare prefix test is not enough: with root "/a/ms0", the path "/a/ms0x/f" shares the prefix,
// but the character after it is not a slash. Root "/" is a case of its own because its slash is
// already part of the prefix.
bool inside(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root == "/" || path[root.size()] == '/'));
}

// Confinement: the real location of `host`, or of its deepest existing
// ancestor, must lie inside `root`; a link that leads nowhere is refused.
bool confined(const std::string& host, const std::string& root) {
    std::string p = host;
    for (;;) {
        struct stat ls;
        // lstat sees a dangling link as present, so realpath fails on it and the path is refused.
        // With stat the link would look missing, and the loop would approve its parent instead.
        if (::lstat(p.c_str(), &ls) == 0) {
            char real[PATH_MAX];
            if (!::realpath(p.c_str(), real)) return false;  // dangling link
            return inside(real, root);
        }
        // The part does not exist yet, so its parent is tried. For a new "/d/ms0/x/y" the loop
        // tests "/d/ms0/x/y", then "/d/ms0/x", then "/d/ms0". Running out of slashes counts as
        // outside.
        auto slash = p.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return false;
        p.resize(slash);
    }
}

// Exact name, else a case-insensitive match in `dir`, else the name as given.
std::string matchName(const std::string& dir, const std::string& name) {
    struct stat st;
    // The exact name wins first, which also spares the listing and settles the case of two files
    // that differ only in letter case.
    if (::lstat((dir + "/" + name).c_str(), &st) == 0) return name;
    DIR* d = ::opendir(dir.c_str());
    // A folder that does not exist yet cannot be listed; keeping the name lets a path to something
    // new still resolve.
    if (!d) return name;
    std::string found = name;
    while (dirent* e = ::readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// sceIoChdir() stores the directory with a closing '/' or ':', so a relative path can be appended
// to it directly. Empty means that none is set.
std::string threadCwd() { return currentThread()->cwd; }

// ---- the layer's own files ----
// A whole-file replacement is written to a new file beside its target, under
// a name of the layer's own, and renamed over it. No listing shows such a
// name and no path reaches one but those of the files this process is writing
// now, so a game never has a file of that name. Each file being written holds
// a lock (flock) until it is renamed or removed: a file of that name whose lock
// is free is what a process that ended in the middle left, and goes.
constexpr std::string_view kOwnPrefix = ".vantor-";
constexpr std::string_view kOwnSuffix = ".part";
constexpr std::size_t kOwnDigits = 16;
// 8 + 16 + 5 = 29 characters; the 16 digits hold one 64-bit number.
constexpr std::size_t kOwnNameSize = kOwnPrefix.size() + kOwnDigits + kOwnSuffix.size();
constexpr int kOwnAttempts = 16;
// The longest folder, the name and the NUL, 1023 + 29 + 1 = 1053 bytes, must fit the buffer size
// callers are given for tempPath.
static_assert(kMaxPath + kOwnNameSize + 1 <= PSP_HOST_REPLACEMENT_PATH_SIZE);

// A name of the layer's own: the prefix, 16 hex digits and the suffix, in any case.
bool ownFileName(std::string_view name) {
    // The length test comes first because the suffix pointer and the substr below rely on it. Case
    // is ignored because matchName() ignores it too: a name in capitals would otherwise reach the
    // file.
    if (name.size() != kOwnNameSize ||
        strncasecmp(name.data(), kOwnPrefix.data(), kOwnPrefix.size()) != 0 ||
        strncasecmp(name.data() + name.size() - kOwnSuffix.size(), kOwnSuffix.data(), kOwnSuffix.size()) != 0)
        return false;
    std::string_view digits = name.substr(kOwnPrefix.size(), kOwnDigits);
    return std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

struct Writing {
    std::mutex m;
    std::map<std::string, int> locks;  // host path -> descriptor holding its lock (-1 until opened)
};

// The object is never destroyed, so it stays usable while the process's other statics are torn
// down at exit. sectors() and fdTable() do the same.
Writing& writing() {
    static Writing* w = new Writing;
    return *w;
}

// Takes the mutex itself, which is not recursive, so it must not be called with w.m held.
bool isWriting(const std::string& host) {
    auto& w = writing();
    std::lock_guard g(w.m);
    return w.locks.count(host) != 0;
}

// The file at `host` is no longer being written: its lock goes.
void endWriting(const std::string& host) {
    auto& w = writing();
    std::lock_guard g(w.m);
    auto it = w.locks.find(host);
    // sceIoRemove() and sceIoRename() call this for every file they handle, so a path without an
    // entry is normal.
    if (it == w.locks.end()) return;
    // The flock belongs to the open file description, which duplicates share; it is released once
    // the last duplicate is closed, the caller's descriptor included.
    if (it->second >= 0) ::close(it->second);
    w.locks.erase(it);
}

// A fresh name: a random start, then one more each call, so that two
// processes on one stick and two writes in one process ask for different ones.
std::string freshOwnName() {
    // One random draw fills the upper 32 bits and another the lower. The atomic increment gives
    // two threads different numbers.
    static std::atomic<std::uint64_t> next{(std::uint64_t(std::random_device{}()) << 32) ^ std::random_device{}()};
    char name[32];
    // The "%s" is valid for these views because each spans a whole literal, whose NUL follows it.
    // 29 characters and the NUL fit into 32 bytes.
    std::snprintf(name, sizeof name, "%s%016llx%s", kOwnPrefix.data(), static_cast<unsigned long long>(next++),
                  kOwnSuffix.data());
    return name;
}

// Removes from the host folder the layer's files that no one is writing.
void sweepLeftovers(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    // Names are collected first so that the folder is not changed while it is being read.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (ownFileName(e->d_name)) names.push_back(e->d_name);
    ::closedir(d);
    for (auto& name : names) {
        std::string host = folder + "/" + name;
        // A file this process has just created may not hold its lock yet; the table entry made
        // before its creation protects it during that gap.
        if (isWriting(host)) continue;
        // O_NOFOLLOW refuses a link of that name, and O_NONBLOCK keeps a FIFO of that name from
        // stalling the sweep.
        int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, now;
        // The order matters: the lock is taken first, then the name is looked up again. Between
        // open and flock a writer may have renamed the file away, and the name might be gone or
        // mean another file. Only a regular file with a free lock, still the same device and
        // inode, is removed.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(host.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
            ::unlink(host.c_str());
        ::close(fd);
    }
}

// Full device path: absolute as given, else appended to the thread's cwd.
int fullPath(const char* path, std::string& out) {
    if (!path) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    std::string_view p(path);
    if (p.size() > kMaxPath) return SCE_ERROR_ERRNO_ENAMETOOLONG;
    // A colon marks a device only when it comes before the first slash: "ms0:/a" is complete,
    // while "a/b:c" is relative.
    auto colon = p.find(':');
    auto slash = p.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        out = p;
        return 0;
    }
    std::string cwd = threadCwd();
    if (cwd.empty()) return SCE_ERROR_ERRNO_ENOENT;
    // A relative path that starts with a slash stays below the working directory: "ms0:/dir/" and
    // "/x" give "ms0:/dir//x", and resolve() drops the empty part.
    out = cwd + std::string(p);
    return out.size() > kMaxPath ? SCE_ERROR_ERRNO_ENAMETOOLONG : 0;
}

// Returns 0 or a console error. The target itself need not exist, so creating calls can use the
// result too; whether it is there shows only in the caller's own host call.
int resolve(const char* path, Resolved& r, bool checkReady = true) {
    std::string full;
    if (int c = fullPath(path, full)) return c;
    auto colon = full.find(':');
    r.dev = deviceOf(std::string_view(full).substr(0, colon));
    if (r.dev == Dev::None) return SCE_ERROR_ERRNO_ENOENT;
    // Whatever follows the colon of a tty path is ignored.
    if (r.dev == Dev::Tty) return 0;
    if (checkReady)
        if (int c = deviceReady(r.dev)) return c;
    std::vector<std::string> parts;
    std::string rest = full.substr(colon + 1);
    std::size_t i = 0;
    // With <= a path without a slash, or the piece after the last one, still gets its turn. "/a/b"
    // yields "", "a" and "b"; the empty piece is skipped, and i then stands at 5, past the size of
    // 4.
    while (i <= rest.size()) {
        auto j = rest.find('/', i);
        if (j == std::string::npos) j = rest.size();
        std::string comp = rest.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".") continue;
        // Works on the text alone, before the host is asked: "a/../b" is "b" even if "a" does not
        // exist or is a link.
        if (comp == "..") {
            if (parts.empty()) return SCE_ERROR_ERRNO_ENOENT;  // climbs out of the device
            parts.pop_back();
            continue;
        }
        if (comp.size() > kMaxName) return SCE_ERROR_ERRNO_ENAMETOOLONG;
        parts.push_back(std::move(comp));
    }
    char real[PATH_MAX];
    std::string folder = folderOf(r.dev);
    // confined() compares real paths, so the root must be one as well. A device whose folder is
    // missing reports ENOENT.
    if (folder.empty() || !::realpath(folder.c_str(), real)) return SCE_ERROR_ERRNO_ENOENT;
    r.root = real;
    std::string host = r.root;
    r.rel.clear();
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string& comp = parts[k];
        // The layer's own names: only a file this process is writing, by its exact name.
        if (ownFileName(comp) && (k + 1 < parts.size() || !isWriting(host + "/" + comp))) return SCE_ERROR_ERRNO_ENOENT;
        // Takes over the spelling found on the host, so "DATA/x" may become "data/x" in r.rel. The
        // sector map is keyed by that spelling. The layer's own names skip the match, since they
        // must be given exactly.
        std::string name = ownFileName(comp) ? comp : matchName(host, comp);
        host += "/" + name;
        if (!r.rel.empty()) r.rel += "/";
        r.rel += name;
    }
    // Checked on the assembled path because any part of it may be a link that leads elsewhere.
    if (!confined(host, r.root)) return SCE_ERROR_ERRNO_ENOENT;
    r.host = host;
    return 0;
}

// ---- disc sector numbers ----
struct SectorFile {
    unsigned lbn = 0;
    SceOff size = 0;
};

struct Sectors {
    // The root and the settings generation identify the disc the numbers belong to; when either
    // changes, lbnOf() starts numbering again.
    std::string root;
    unsigned generation = 0;
    unsigned next = kFirstLbn;
    std::map<std::string, SectorFile> byPath;
    // Holds first sectors only, so a number from the middle of a file finds nothing.
    std::map<unsigned, std::string> byLbn;
};

std::mutex sectorsMutex;
// Callers must hold sectorsMutex for as long as they use the reference.
Sectors& sectors() {
    static Sectors* s = new Sectors;
    return *s;
}

// Rounds up to whole sectors with a minimum of one, so that an empty file has a number of its own
// too: 0 and 2048 bytes take 1, 2049 bytes take 2.
unsigned extent(SceOff size) {
    return std::max<unsigned>(1, static_cast<unsigned>((size + kSector - 1) / kSector));
}

void walkDisc(const std::string& root, const std::string& rel, std::vector<std::pair<std::string, SceOff>>& out) {
    std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    // The folder is closed before the recursion, so a deep tree does not keep one host descriptor
    // open per level.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    ::closedir(d);
    for (auto& n : names) {
        std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        // lstat keeps links out of the walk; a link back to a parent folder would otherwise make
        // the recursion endless.
        if (::lstat((root + "/" + r).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) walkDisc(root, r, out);
        else if (S_ISREG(st.st_mode)) out.emplace_back(r, st.st_size);
    }
}

// The sector number of a disc file: every file of the disc gets one, in the
// order of the sorted paths, the first time any is asked for.
unsigned lbnOf(const std::string& root, const std::string& rel, SceOff size) {
    std::lock_guard g(sectorsMutex);
    auto& s = sectors();
    unsigned gen = settingsGeneration();
    // The first request, and the first after a change of disc, pays for a walk over the whole
    // disc.
    if (s.root != root || s.generation != gen) {
        s = Sectors{};
        s.root = root;
        s.generation = gen;
        std::vector<std::pair<std::string, SceOff>> files;
        walkDisc(root, "", files);
        // Host listing order varies, so sorting is what makes the numbers repeatable for the same
        // set of files and sizes.
        std::sort(files.begin(), files.end());
        for (auto& [path, sz] : files) {
            s.byPath[path] = SectorFile{s.next, sz};
            s.byLbn[s.next] = path;
            // If the first file has 3000 bytes, it gets 0x100 and takes two sectors, and the next
            // one gets 0x102.
            s.next += extent(sz);
        }
    }
    auto it = s.byPath.find(rel);
    // The walk leaves out links and cannot know files added later. sceIoGetstat() can still ask
    // for them, and they get the next free number.
    if (it == s.byPath.end()) {
        it = s.byPath.emplace(rel, SectorFile{s.next, size}).first;
        s.byLbn[s.next] = rel;
        s.next += extent(size);
    }
    // Only the recorded size follows the host; the number stays the same as long as the map
    // stands.
    it->second.size = size;
    return it->second.lbn;
}

bool sectorPath(const std::string& rel, unsigned& lbn, unsigned& size) {
    int n = 0;
    // %n does not count as a conversion, so a full match gives 2. It stores how many characters
    // were read, and comparing that with the length refuses trailing text.
    // "sce_lbn0x100_size0x800" gives 256 and 2048.
    if (std::sscanf(rel.c_str(), "sce_lbn0x%x_size0x%x%n", &lbn, &size, &n) != 2) return false;
    return static_cast<std::size_t>(n) == rel.size();
}

// ---- records ----
ScePspDateTime dateOf(const timespec& ts) {
    ScePspDateTime d{};
    tm t{};
    time_t secs = ts.tv_sec;
    // A time that cannot be converted leaves the record all zero.
    if (!localtime_r(&secs, &t)) return d;
    // The C library counts years from 1900 and months from 0; the console's record uses the
    // calendar's numbers.
    d.year = static_cast<SceUShort>(t.tm_year + 1900);
    d.month = static_cast<SceUShort>(t.tm_mon + 1);
    d.day = static_cast<SceUShort>(t.tm_mday);
    d.hour = static_cast<SceUShort>(t.tm_hour);
    d.minute = static_cast<SceUShort>(t.tm_min);
    d.second = static_cast<SceUShort>(t.tm_sec);
    d.microsecond = static_cast<SceUInt>(ts.tv_nsec / 1000);
    return d;
}

void fillStat(const struct stat& st, SceIoStat& out, Dev dev, const std::string& root, const std::string& rel) {
    // Also zeroes st_private, which stays 0 for everything but regular disc files.
    std::memset(&out, 0, sizeof out);
    // The permission bits are always 0777, whatever the host's are; whether an access is allowed
    // shows only when it is tried.
    out.st_mode = (S_ISDIR(st.st_mode)   ? SCE_STM_FDIR
                   : S_ISREG(st.st_mode) ? SCE_STM_FREG
                   : S_ISLNK(st.st_mode) ? SCE_STM_FLNK
                                         : 0) |
                  0777;
    out.st_attr = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
    out.st_size = S_ISREG(st.st_mode) ? st.st_size : 0;
    out.sce_st_ctime = dateOf(st.st_ctim);
    out.sce_st_atime = dateOf(st.st_atim);
    out.sce_st_mtime = dateOf(st.st_mtim);
    // lbnOf() takes sectorsMutex, so fillStat() must not be called with it held. rel must be in
    // the host's spelling to find the file's entry.
    if (dev == Dev::Disc && S_ISREG(st.st_mode)) out.st_private[0] = lbnOf(root, rel, st.st_size);
}

// 8.3 name as the memory stick's file system shows it.
std::string shortName(const std::string& name) {
    if (name == "." || name == "..") return name;
    // The last dot separates the extension. A leading dot does not count, so ".profile" is all
    // base.
    auto dot = name.find_last_of('.');
    std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    auto clean = [](const std::string& s) {
        std::string o;
        for (unsigned char c : s)
            if (std::isalnum(c) || std::strchr("$%'-_@~`!(){}^#&", c)) o += static_cast<char>(std::toupper(c));
        return o;
    };
    std::string b = clean(base), e = clean(ext);
    // A length that changed shows that clean() dropped a character, which needs the shortened form
    // just as an overlong name does.
    bool fits = b.size() == base.size() && e.size() == ext.size() && b.size() <= 8 && e.size() <= 3;
    // "long file.text" cleans to "LONGFILE" and "TEXT". The base lost its space, so the result is
    // "LONGFI~1.TEX". Names that fit are only put in capitals: "readme.txt" gives "README.TXT".
    if (!fits) b = b.substr(0, 6) + "~1";
    e = e.substr(0, 3);
    return e.empty() ? b : b + "." + e;
}

// ---- descriptors ----
struct DirEntry {
    std::string name;
    std::string rel;
    // Taken when the listing is opened; later changes in the folder do not show in it.
    struct stat st;
};

// Held through shared_ptr: a call that is still reading or writing keeps its record, and with it
// the host descriptor, alive when another thread closes the number.
struct Fd {
    enum class Kind { Std, Tty, File, Dir } kind = Kind::File;
    int hostFd = -1;
    // False for the standard streams, whose host descriptors 0 to 2 are the process's own and must
    // stay open.
    bool ownsHostFd = false;
    Dev dev = Dev::None;
    std::string root, rel;
    // -1 means no limit, and the file then ends where the host's file ends.
    SceOff limit = -1;  // readable size of a sector-path file
    std::vector<DirEntry> entries;
    std::size_t next = 0;
    // Guards the two fields below. There is one result slot for each descriptor.
    std::mutex asyncMutex;
    bool asyncPending = false;
    SceInt64 asyncResult = 0;
    ~Fd() {
        if (ownsHostFd && hostFd >= 0) ::close(hostFd);
    }
};

struct FdTable {
    std::mutex m;
    std::map<int, std::shared_ptr<Fd>> fds;
};

FdTable& fdTable() {
    // Built once, on first use, with the three standard streams already entered.
    static FdTable* t = [] {
        auto* t = new FdTable;
        for (int i = 0; i < kFirstFd; ++i) {
            auto f = std::make_shared<Fd>();
            f->kind = Fd::Kind::Std;
            f->hostFd = i;
            t->fds[i] = f;
        }
        return t;
    }();
    return *t;
}

// Hands out a reference of its own, so the table's mutex is not held during host I/O that may
// block.
std::shared_ptr<Fd> getFd(SceUID fd) {
    auto& t = fdTable();
    std::lock_guard g(t.m);
    auto it = t.fds.find(fd);
    return it == t.fds.end() ? nullptr : it->second;
}

int addFd(std::shared_ptr<Fd> f) {
    auto& t = fdTable();
    std::lock_guard g(t.m);
    // The three standard streams are always in the map and are subtracted, which leaves 128
    // numbers for the game.
    if (static_cast<int>(t.fds.size()) - kFirstFd >= kMaxOpen) return SCE_ERROR_ERRNO_EMFILE;
    // Takes the lowest free number: with 3 and 5 in use, the next is 4.
    int fd = kFirstFd;
    while (t.fds.count(fd)) ++fd;
    t.fds[fd] = std::move(f);
    return fd;
}

// The device must still be there for every operation on an open file.
int stillThere(const Fd& f) {
    // Standard streams and consoles depend on no medium that could be taken out.
    if (f.kind != Fd::Kind::File && f.kind != Fd::Kind::Dir) return 0;
    return deviceReady(f.dev);
}

int doOpen(const char* path, int flags, SceMode mode) {
    Resolved r;
    if (int c = resolve(path, r)) return c;
    if (r.dev == Dev::Tty) {
        auto f = std::make_shared<Fd>();
        f->kind = Fd::Kind::Tty;
        f->dev = Dev::Tty;
        return addFd(std::move(f));
    }
    // SCE_O_RDWR serves as the mask of the access bits; a call that asks for neither reading nor
    // writing is refused.
    int access = flags & SCE_O_RDWR;
    if (access == 0) return SCE_ERROR_ERRNO_EINVAL;
    // Creating, truncating and appending count as writing even with read access alone, so none of
    // them gets past the disc check below.
    bool writing = (access & SCE_O_WRONLY) || (flags & (SCE_O_CREAT | SCE_O_TRUNC | SCE_O_APPEND));
    auto f = std::make_shared<Fd>();
    f->dev = r.dev;
    f->root = r.root;
    f->rel = r.rel;
    std::string host = r.host;
    if (r.dev == Dev::Disc) {
        if (writing) return SCE_ERROR_ERRNO_EROFS;
        unsigned lbn = 0, size = 0;
        if (sectorPath(r.rel, lbn, size)) {
            std::string rel;
            {
                std::lock_guard g(sectorsMutex);
                auto& s = sectors();
                // Finds only numbers already handed out: a status call or a listing read must have
                // gone through lbnOf() before.
                auto it = s.byLbn.find(lbn);
                if (it == s.byLbn.end()) return SCE_ERROR_ERRNO_ENOENT;
                rel = it->second;
            }
            host = r.root + "/" + rel;
            struct stat st;
            // This host path was built from the map and did not pass through resolve(), so
            // confinement is checked again. The size in the path must be the file's exact size:
            // 0x1388 for 5000 bytes.
            if (!confined(host, r.root) || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                st.st_size != static_cast<off_t>(size))
                return SCE_ERROR_ERRNO_ENOENT;
            f->rel = rel;
            f->limit = size;
        }
    }
    int oflags = O_CLOEXEC | (access == SCE_O_RDONLY ? O_RDONLY : access == SCE_O_WRONLY ? O_WRONLY : O_RDWR);
    if (flags & SCE_O_APPEND) oflags |= O_APPEND;
    if (flags & SCE_O_CREAT) oflags |= O_CREAT;
    if (flags & SCE_O_TRUNC) oflags |= O_TRUNC;
    if (flags & SCE_O_EXCL) oflags |= O_EXCL;
    struct stat st;
    // Tested ahead because the host would open a folder for reading without complaint.
    if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return SCE_ERROR_ERRNO_EISDIR;
    // The owner can always read and write what is created, so a later open by the game does not
    // fail on its own file: mode 0444 becomes 0644 before the umask.
    int h = ::open(host.c_str(), oflags, static_cast<mode_t>((mode & 0777) | 0600));
    if (h < 0) return fromErrno(errno);
    f->hostFd = h;
    // From here on the record closes the host descriptor, on the failing path below too.
    f->ownsHostFd = true;
    int fd = addFd(f);
    if (fd < 0) return fd;  // the host descriptor closes with f
    return fd;
}

int doRead(SceUID fd, void* data, SceSize size) {
    auto f = getFd(fd);
    if (!f || f->kind == Fd::Kind::Dir) return SCE_ERROR_ERRNO_EBADF;
    // A null buffer is accepted for a length of zero.
    if (!data && size) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    if (int c = stillThere(*f)) return c;
    if (f->kind == Fd::Kind::Std && fd != 0) return SCE_ERROR_ERRNO_EBADF;
    std::size_t want = size;
    // The kit's console devices read the keys typed on the process's input.
    int hostFd = f->kind == Fd::Kind::Tty ? STDIN_FILENO : f->hostFd;
    if (f->limit >= 0) {
        off_t pos = ::lseek(f->hostFd, 0, SEEK_CUR);
        if (pos < 0) return fromErrno(errno);
        // A sector-path file ends at its limit: with limit 5000 and position 4096, at most 904
        // bytes are read; at or past the limit the read returns 0.
        want = pos >= f->limit ? 0 : std::min<std::size_t>(want, static_cast<std::size_t>(f->limit - pos));
    }
    // Keeps the count within a positive int, since negative results are errors.
    want = std::min<std::size_t>(want, 0x7FFFFFFF);
    for (;;) {
        // One successful read ends the call, so it may return fewer bytes than asked for; only an
        // interruption by a signal is retried.
        ssize_t n = ::read(hostFd, data, want);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? fromErrno(errno) : static_cast<int>(n);
    }
}

int doWrite(SceUID fd, const void* data, SceSize size) {
    auto f = getFd(fd);
    if (!f || f->kind == Fd::Kind::Dir) return SCE_ERROR_ERRNO_EBADF;
    if (!data && size) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    if (int c = stillThere(*f)) return c;
    std::size_t len = std::min<std::size_t>(size, 0x7FFFFFFF);
    // Descriptor 2 and the consoles go through consoleWrite(); descriptor 1 goes on to the host's
    // standard output in the loop below.
    if (f->kind == Fd::Kind::Tty || (f->kind == Fd::Kind::Std && fd == 2)) {
        consoleWrite(static_cast<const char*>(data), len);
        return static_cast<int>(len);
    }
    if (f->kind == Fd::Kind::Std && fd == 0) return SCE_ERROR_ERRNO_EBADF;
    if (f->dev == Dev::Disc) return SCE_ERROR_ERRNO_EROFS;
    std::size_t done = 0;
    // The host may take only part of the data, so the rest is offered again. If an error follows a
    // partial write, the bytes already written are reported rather than the error.
    while (done < len) {
        ssize_t n = ::write(f->hostFd, static_cast<const char*>(data) + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? static_cast<int>(done) : fromErrno(errno);
        done += static_cast<std::size_t>(n);
    }
    return static_cast<int>(done);
}

SceOff doSeek(SceUID fd, SceOff offset, int whence) {
    auto f = getFd(fd);
    if (!f || f->kind == Fd::Kind::Dir) return SCE_ERROR_ERRNO_EBADF;
    if (f->kind != Fd::Kind::File) return SCE_ERROR_ERRNO_ESPIPE;
    if (int c = stillThere(*f)) return c;
    // Also keeps the index into hw below within its three entries.
    if (whence < SCE_SEEK_SET || whence > SCE_SEEK_END) return SCE_ERROR_ERRNO_EINVAL;
    // The end is the size named in the path: with limit 5000, offset -100 becomes an absolute
    // 4900.
    if (f->limit >= 0 && whence == SCE_SEEK_END) {
        offset += f->limit;
        whence = SCE_SEEK_SET;
    }
    static const int hw[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t pos = ::lseek(f->hostFd, static_cast<off_t>(offset), hw[whence]);
    return pos < 0 ? fromErrno(errno) : static_cast<SceOff>(pos);
}

int doClose(SceUID fd) {
    auto& t = fdTable();
    std::lock_guard g(t.m);
    auto it = t.fds.find(fd);
    if (it == t.fds.end()) return SCE_ERROR_ERRNO_EBADF;
    if (it->second->kind == Fd::Kind::Std) return 0;  // the standard streams stay open
    // Drops only the table's reference; the host descriptor closes when the last call using the
    // record is done. An unfetched asynchronous result is lost with it.
    t.fds.erase(it);
    return 0;
}

// Sets an asynchronous result; BUSY while the previous one is unfetched.
int setAsync(SceUID fd, SceInt64 result) {
    auto f = getFd(fd);
    if (!f) return SCE_ERROR_ERRNO_EBADF;
    std::lock_guard g(f->asyncMutex);
    if (f->asyncPending) return SCE_ERROR_ERRNO_ASYNC_BUSY;
    f->asyncPending = true;
    f->asyncResult = result;
    return 0;
}

// Polling and waiting share this because a result is parked before the asynchronous call returns,
// so there is nothing to wait for. Fetching empties the slot, and a second fetch gives NOASYNC.
int fetchAsync(SceUID fd, SceInt64* res, const char* fn) {
    if (int c = enter(fn, hexKey(static_cast<unsigned>(fd)))) return c;
    auto f = getFd(fd);
    if (!f) return SCE_ERROR_ERRNO_EBADF;
    std::lock_guard g(f->asyncMutex);
    if (!f->asyncPending) return SCE_KERNEL_ERROR_NOASYNC;
    f->asyncPending = false;
    // With a null res the result is dropped, but the slot is free again.
    if (res) *res = f->asyncResult;
    return 0;
}

// Resolves a path for a change of the file system (never on the disc).
int resolveForChange(const char* path, Resolved& r) {
    if (int c = resolve(path, r)) return c;
    if (r.dev == Dev::Tty) return SCE_ERROR_ERRNO_EINVAL;
    if (r.dev == Dev::Disc) return SCE_ERROR_ERRNO_EROFS;
    return 0;
}

// Gives enter() a string even for a null path; the null itself is reported later, by fullPath().
std::string pathKey(const char* p) { return p ? p : ""; }

}  // namespace

// Puts the layer back to its starting state. The mutexes are taken one after another, not nested,
// so no lock order arises here.
void resetFiles() {
    {
        auto& t = fdTable();
        std::lock_guard g(t.m);
        for (auto it = t.fds.begin(); it != t.fds.end();) {
            // The standard streams stay. erase() returns the next entry, so the iterator stays
            // valid.
            if (it->first >= kFirstFd) it = t.fds.erase(it);
            else ++it;
        }
    }
    {
        std::lock_guard g(sectorsMutex);
        sectors() = Sectors{};
    }
    {
        auto& w = writing();
        std::lock_guard g(w.m);
        // The files themselves stay on the host; with their locks free, a later sweep of the
        // folder can remove them.
        for (auto& [host, fd] : w.locks)
            if (fd >= 0) ::close(fd);
        w.locks.clear();
    }
    // Concerns the calling thread only.
    currentThread()->cwd.clear();
}

}  // namespace psp::host

using namespace psp::host;

extern "C" {

SceUID sceIoOpen(const char* file, int flags, SceMode mode) {
    // The sceIo calls first pass their name and a key to enter(); a non-zero code from it is
    // returned, and nothing else is done.
    if (int c = enter("sceIoOpen", pathKey(file))) return c;
    return doOpen(file, flags, mode);
}

SceUID sceIoOpenAsync(const char* file, int flags, SceMode mode) {
    if (int c = enter("sceIoOpenAsync", pathKey(file))) return c;
    int fd = doOpen(file, flags, mode);
    // The parked result is the descriptor number itself. A failed open has no record to park a
    // result in, so its error is returned directly.
    if (fd >= 0) setAsync(fd, fd);
    return fd;
}

int sceIoClose(SceUID fd) {
    if (int c = enter("sceIoClose", hexKey(static_cast<unsigned>(fd)))) return c;
    return doClose(fd);
}

int sceIoCloseAsync(SceUID fd) {
    if (int c = enter("sceIoCloseAsync", hexKey(static_cast<unsigned>(fd)))) return c;
    return doClose(fd);
}

int sceIoRead(SceUID fd, void* data, SceSize size) {
    if (int c = enter("sceIoRead", hexKey(static_cast<unsigned>(fd)))) return c;
    return doRead(fd, data, size);
}

int sceIoReadAsync(SceUID fd, void* data, SceSize size) {
    if (int c = enter("sceIoReadAsync", hexKey(static_cast<unsigned>(fd)))) return c;
    // An unknown descriptor has no slot for a result, so this error is returned at once instead of
    // being parked.
    if (!getFd(fd)) return SCE_ERROR_ERRNO_EBADF;
    // The read is finished before this returns. Its byte count or error becomes the parked result,
    // so 0 here does not mean that the read succeeded.
    return setAsync(fd, doRead(fd, data, size));
}

int sceIoWrite(SceUID fd, const void* data, SceSize size) {
    if (int c = enter("sceIoWrite", hexKey(static_cast<unsigned>(fd)))) return c;
    return doWrite(fd, data, size);
}

int sceIoWriteAsync(SceUID fd, const void* data, SceSize size) {
    if (int c = enter("sceIoWriteAsync", hexKey(static_cast<unsigned>(fd)))) return c;
    if (!getFd(fd)) return SCE_ERROR_ERRNO_EBADF;
    return setAsync(fd, doWrite(fd, data, size));
}

SceOff sceIoLseek(SceUID fd, SceOff offset, int whence) {
    if (int c = enter("sceIoLseek", hexKey(static_cast<unsigned>(fd)))) return c;
    return doSeek(fd, offset, whence);
}

int sceIoLseek32(SceUID fd, int offset, int whence) {
    if (int c = enter("sceIoLseek32", hexKey(static_cast<unsigned>(fd)))) return c;
    SceOff r = doSeek(fd, offset, whence);
    // Keeps the lower 31 bits, so a position past 2 GB is not mistaken for an error: 0x80000010
    // comes back as 0x10.
    return r < 0 ? static_cast<int>(r) : static_cast<int>(r & 0x7FFFFFFF);
}

int sceIoLseekAsync(SceUID fd, SceOff offset, int whence) {
    if (int c = enter("sceIoLseekAsync", hexKey(static_cast<unsigned>(fd)))) return c;
    if (!getFd(fd)) return SCE_ERROR_ERRNO_EBADF;
    return setAsync(fd, doSeek(fd, offset, whence));
}

int sceIoPollAsync(SceUID fd, SceInt64* res) { return fetchAsync(fd, res, "sceIoPollAsync"); }
int sceIoWaitAsync(SceUID fd, SceInt64* res) { return fetchAsync(fd, res, "sceIoWaitAsync"); }
int sceIoWaitAsyncCB(SceUID fd, SceInt64* res) {
    // Callbacks are checked before the fetch, so this happens even when the fetch then fails.
    sceKernelCheckCallback();
    return fetchAsync(fd, res, "sceIoWaitAsyncCB");
}

int sceIoRemove(const char* file) {
    if (int c = enter("sceIoRemove", pathKey(file))) return c;
    Resolved r;
    if (int c = resolveForChange(file, r)) return c;
    struct stat st;
    // Hosts differ in the error unlink gives for a folder, so it is settled here. lstat lets a
    // link to a folder be removed like a file.
    if (::lstat(r.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return SCE_ERROR_ERRNO_EISDIR;
    if (::unlink(r.host.c_str()) != 0) return fromErrno(errno);
    // Only after the removal succeeded; otherwise the replacement file still exists and needs its
    // lock and its entry.
    endWriting(r.host);
    return 0;
}

int sceIoMkdir(const char* dir, SceMode mode) {
    if (int c = enter("sceIoMkdir", pathKey(dir))) return c;
    Resolved r;
    if (int c = resolveForChange(dir, r)) return c;
    if (r.rel.empty()) return SCE_ERROR_ERRNO_EEXIST;
    // The owner always gets full access, or the new folder could not be entered: mode 0 becomes
    // 0700.
    return ::mkdir(r.host.c_str(), static_cast<mode_t>((mode & 0777) | 0700)) == 0 ? 0 : fromErrno(errno);
}

int sceIoRmdir(const char* path) {
    if (int c = enter("sceIoRmdir", pathKey(path))) return c;
    Resolved r;
    if (int c = resolveForChange(path, r)) return c;
    if (r.rel.empty()) return SCE_ERROR_ERRNO_EBUSY;  // never the device's own folder
    sweepLeftovers(r.host);  // a folder whose listing is empty goes with what was left in it
    return ::rmdir(r.host.c_str()) == 0 ? 0 : fromErrno(errno);
}

namespace {
// Brings a file's or a folder's changes to the disk: 0, else the console's
// error (a failed write-back). The step counts and fails as "fsync" under the
// console path it stands for.
int syncPath(const std::string& host, int flags, const std::string& key) {
    if (int c = enter("fsync", key)) return c;
    int fd = ::open(host.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return 0;  // not readable (a write-only file): left to the system
    int result = 0;
    // EINVAL and EROFS mean that this file or file system does not support syncing, which is not a
    // failed write-back.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) result = fromErrno(errno);
    ::close(fd);
    return result;
}
}  // namespace

int sceIoRename(const char* oldname, const char* newname) {
    if (int c = enter("sceIoRename", pathKey(oldname))) return c;
    if (!newname) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    Resolved from, to;
    if (int c = resolveForChange(oldname, from)) return c;
    std::string target = newname;
    if (target.find_first_of(":/") == std::string::npos) {
        // A bare name stays in the same folder.
        std::string o = oldname;
        // "ms0:/a/b" renamed to "c" gives "ms0:/a/c". Without a separator find_last_of gives npos,
        // npos + 1 wraps to 0, and the target stays relative to the working directory.
        auto cut = o.find_last_of("/:");
        target = o.substr(0, cut + 1) + target;
    }
    if (int c = resolveForChange(target.c_str(), to)) return c;
    // Refused between devices even if their folders lie on one host disk.
    if (from.dev != to.dev) return SCE_ERROR_ERRNO_EXDEV;
    if (from.rel.empty() || to.rel.empty()) return SCE_ERROR_ERRNO_EBUSY;
    // A file renamed into place replaces the old one for good: its bytes reach
    // the disk before the rename, and the rename before the call returns, so a
    // power cut leaves the old file or the new one, whole. Bytes that could
    // not be written back stop the rename: the old file stays.
    if (int c = syncPath(from.host, O_RDONLY, oldname)) return c;
    if (::rename(from.host.c_str(), to.host.c_str()) != 0) return fromErrno(errno);
    // The old name is gone, so its entry goes too, and the file under its new name is no longer
    // locked on behalf of this table.
    endWriting(from.host);
    // A folder that cannot be written back is reported: the new name is in
    // place but may not outlast a power cut.
    std::string folder = to.host.substr(0, to.host.find_last_of('/') + 1);
    return syncPath(folder.empty() ? std::string(".") : folder, O_RDONLY | O_DIRECTORY,
                    target.substr(0, target.find_last_of("/:") + 1));
}

int sceIoChdir(const char* path) {
    if (int c = enter("sceIoChdir", pathKey(path))) return c;
    std::string full;
    if (int c = fullPath(path, full)) return c;
    Resolved r;
    if (int c = resolve(full.c_str(), r)) return c;
    if (r.dev == Dev::Tty) return SCE_ERROR_ERRNO_ENOTDIR;
    struct stat st;
    if (::stat(r.host.c_str(), &st) != 0) return fromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return SCE_ERROR_ERRNO_ENOTDIR;
    // fullPath() joins without adding a separator: "ms0:/a" has to be stored as "ms0:/a/", while
    // "ms0:" can stay as it is.
    if (full.back() != '/' && full.back() != ':') full += '/';
    // The console path is kept, not the host path, so every later relative path goes through
    // resolve() and its checks again.
    currentThread()->cwd = full;
    return 0;
}

SceUID sceIoDopen(const char* dirname) {
    if (int c = enter("sceIoDopen", pathKey(dirname))) return c;
    Resolved r;
    if (int c = resolve(dirname, r)) return c;
    if (r.dev == Dev::Tty) return SCE_ERROR_ERRNO_ENOTDIR;
    struct stat self;
    if (::stat(r.host.c_str(), &self) != 0) return fromErrno(errno);
    if (!S_ISDIR(self.st_mode)) return SCE_ERROR_ERRNO_ENOTDIR;
    DIR* d = ::opendir(r.host.c_str());
    if (!d) return fromErrno(errno);
    auto f = std::make_shared<Fd>();
    f->kind = Fd::Kind::Dir;
    f->dev = r.dev;
    f->root = r.root;
    f->rel = r.rel;
    std::vector<DirEntry> named;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || ownFileName(name)) continue;
        std::string host = r.host + "/" + name;
        DirEntry de;
        de.name = name;
        de.rel = r.rel.empty() ? name : r.rel + "/" + name;
        // Links are listed as links, never followed.
        if (::lstat(host.c_str(), &de.st) != 0) continue;
        named.push_back(std::move(de));
    }
    ::closedir(d);
    // Byte order by name, so a game sees the same order whatever the host file system returns.
    std::sort(named.begin(), named.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    DirEntry dot{".", r.rel, self};
    // ".." carries the folder's own status, so nothing above the device's folder is looked at.
    DirEntry dotdot{"..", r.rel, self};
    f->entries.push_back(dot);
    f->entries.push_back(dotdot);
    for (auto& e : named) f->entries.push_back(std::move(e));
    return addFd(std::move(f));
}

int sceIoDread(SceUID fd, SceIoDirent* dir) {
    if (int c = enter("sceIoDread", hexKey(static_cast<unsigned>(fd)))) return c;
    if (!dir) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    auto f = getFd(fd);
    if (!f || f->kind != Fd::Kind::Dir) return SCE_ERROR_ERRNO_EBADF;
    if (int c = stillThere(*f)) return c;
    if (f->next >= f->entries.size()) return 0;
    const DirEntry& e = f->entries[f->next++];
    void* priv = dir->d_private;
    fillStat(e.st, dir->d_stat, f->dev, f->root, e.rel);
    std::memset(dir->d_name, 0, sizeof dir->d_name);
    std::strncpy(dir->d_name, e.name.c_str(), sizeof dir->d_name - 1);
    dir->d_private = priv;
    dir->dummy = 0;
    if (priv && f->dev == Dev::Ms) {
        auto* rec = static_cast<char*>(priv);
        // Cleared first, and each copy below stops one byte short of its field, so both names end
        // with a NUL even when cut.
        std::memset(rec, 0, SCE_IO_MS_DIRENT_PRIVATE_SIZE);
        std::string s = shortName(e.name);
        std::strncpy(rec, s.c_str(), SCE_IO_MS_SHORT_NAME_SIZE - 1);
        std::strncpy(rec + SCE_IO_MS_SHORT_NAME_SIZE, e.name.c_str(),
                     SCE_IO_MS_DIRENT_PRIVATE_SIZE - SCE_IO_MS_SHORT_NAME_SIZE - 1);
    }
    // Counts the entries left including this one: with five entries the calls return 5, 4, 3, 2, 1
    // and then 0 for the end.
    return static_cast<int>(f->entries.size() - f->next + 1);
}

int sceIoDclose(SceUID fd) {
    if (int c = enter("sceIoDclose", hexKey(static_cast<unsigned>(fd)))) return c;
    auto f = getFd(fd);
    if (!f || f->kind != Fd::Kind::Dir) return SCE_ERROR_ERRNO_EBADF;
    return doClose(fd);
}

int sceIoGetstat(const char* file, SceIoStat* stat) {
    if (int c = enter("sceIoGetstat", pathKey(file))) return c;
    if (!stat) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    Resolved r;
    if (int c = resolve(file, r)) return c;
    if (r.dev == Dev::Tty) return SCE_ERROR_ERRNO_EINVAL;
    struct stat st;
    // Follows links, unlike a listing: a link is reported as its target, which resolve() has
    // already found to lie inside the device.
    if (::stat(r.host.c_str(), &st) != 0) return fromErrno(errno);
    fillStat(st, *stat, r.dev, r.root, r.rel);
    return 0;
}

int sceIoGetDevType(SceUID fd) {
    if (int c = enter("sceIoGetDevType", hexKey(static_cast<unsigned>(fd)))) return c;
    auto f = getFd(fd);
    if (!f) return SCE_ERROR_ERRNO_EBADF;
    return (f->kind == Fd::Kind::Std || f->kind == Fd::Kind::Tty) ? SCE_DEV_TYPE_CHARACTER : SCE_DEV_TYPE_FILESYSTEM;
}

int sceIoDevctl(const char* dev, unsigned int cmd, void* indata, int inlen, void* outdata, int outlen) {
    (void)outdata;
    (void)outlen;
    if (int c = enter("sceIoDevctl", hexKey(cmd))) return c;
    if (!dev) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    std::string_view d(dev);
    if (d != "fatms0:" && d != "ms0:") return SCE_ERROR_ERRNO_ENODEV;
    if (cmd == SCE_MS_DEVCTL_REGISTER_CALLBACK || cmd == SCE_MS_DEVCTL_UNREGISTER_CALLBACK) {
        if (!indata || inlen != static_cast<int>(sizeof(SceUID))) return SCE_ERROR_ERRNO_EINVAL;
        SceUID cbid;
        // Copied because indata need not be aligned for a SceUID.
        std::memcpy(&cbid, indata, sizeof cbid);
        return cmd == SCE_MS_DEVCTL_REGISTER_CALLBACK ? stickRegister(cbid) : stickUnregister(cbid);
    }
    return SCE_ERROR_ERRNO_ENOTSUP;
}

int sceIoGetFdList(SceUID* out, int outSize, int* fdNum) {
    if (int c = enter("sceIoGetFdList")) return c;
    // A null list is accepted with size 0, for a caller that only wants the count.
    if (outSize < 0 || (outSize > 0 && !out)) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    auto& t = fdTable();
    std::lock_guard g(t.m);
    int total = 0, written = 0;
    for (auto& [fd, f] : t.fds) {
        if (fd < kFirstFd) continue;
        ++total;
        // The total goes on counting when the list is full: with five open descriptors and room
        // for two, 2 is returned and *fdNum is 5.
        if (written < outSize) out[written++] = fd;
    }
    if (fdNum) *fdNum = total;
    return written;
}

SceUID sceKernelStdin(void) { return 0; }
SceUID sceKernelStdout(void) { return 1; }
SceUID sceKernelStderr(void) { return 2; }

int pspHostRealPath(const char* devicePath, char* out, unsigned outSize) {
    Resolved r;
    if (int c = resolve(devicePath, r)) return c;
    if (r.dev == Dev::Tty) return SCE_ERROR_ERRNO_ENOENT;
    // The extra byte is the NUL, which the returned length leaves out.
    if (!out || r.host.size() + 1 > outSize) return SCE_ERROR_ERRNO_ENAMETOOLONG;
    std::memcpy(out, r.host.c_str(), r.host.size() + 1);
    return static_cast<int>(r.host.size());
}

// The caller writes through the returned descriptor, then either renames tempPath over path with
// sceIoRename() or drops it with sceIoRemove(); both end the lock through endWriting().
SceUID pspHostOpenReplacement(const char* path, char* tempPath, unsigned tempSize) {
    Resolved r;
    if (int c = resolveForChange(path, r)) return c;
    if (r.rel.empty()) return SCE_ERROR_ERRNO_EBUSY;
    // What an open for writing of `path` would refuse (a read-only file for
    // this process's effective ids), replacing it refuses too.
    struct stat st;
    // ENOENT passes because the target may vanish between the two calls, and a missing target can
    // simply be created.
    if (::lstat(r.host.c_str(), &st) == 0 && ::faccessat(AT_FDCWD, r.host.c_str(), W_OK, AT_EACCESS) != 0 &&
        errno != ENOENT)
        return fromErrno(errno);
    // The folder as given: up to the last slash, else the device prefix
    // ("" for a name in the working directory); a colon after it is the name's.
    std::string folder = path;
    const size_t slash = folder.rfind('/');
    // "ms0:/a/b" keeps "ms0:/a/" and "ms0:b" keeps "ms0:". For "b" the find gives npos, which
    // wraps to 0 and leaves an empty folder.
    folder.resize(slash != std::string::npos ? slash + 1 : folder.find(':') + 1);
    if (!tempPath || folder.size() + kOwnNameSize + 1 > tempSize) return SCE_ERROR_ERRNO_ENAMETOOLONG;
    const std::string hostFolder = r.host.substr(0, r.host.find_last_of('/'));
    sweepLeftovers(hostFolder);
    // The starting value lets the loop begin. Only EEXIST leads to another name; any other error
    // ends the loop and is returned.
    SceUID fd = SCE_ERROR_ERRNO_EEXIST;
    for (int i = 0; i < kOwnAttempts && fd == SCE_ERROR_ERRNO_EEXIST; ++i) {
        const std::string name = freshOwnName();
        const std::string host = hostFolder + "/" + name;
        {
            auto& w = writing();
            std::lock_guard g(w.m);
            // Must come before the open: resolve() refuses a name of this form unless it is in the
            // table, and another thread's sweep would take the still unlocked file.
            w.locks.emplace(host, -1);
        }
        const std::string temp = folder + name;
        // SCE_O_EXCL makes sure that the file is new.
        fd = sceIoOpen(temp.c_str(), SCE_O_WRONLY | SCE_O_CREAT | SCE_O_EXCL, 0777);
        if (fd < 0) {
            endWriting(host);
            continue;
        }
        // The lock is taken on a descriptor of its own, which outlives the
        // caller's until the file is renamed or removed. Another process's
        // sweep may have taken the new file first: then another name.
        auto f = getFd(fd);
        // The duplicate shares the caller's open file description, so the lock lasts after the
        // caller closes its own descriptor.
        int lock = f ? ::fcntl(f->hostFd, F_DUPFD_CLOEXEC, 0) : -1;
        struct stat held, now;
        // The lock alone proves little: the name must still lead to the locked inode, or a sweep
        // removed the file before the lock was taken.
        bool locked = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 && ::fstat(lock, &held) == 0 &&
                      ::lstat(host.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
        {
            auto& w = writing();
            std::lock_guard g(w.m);
            w.locks[host] = lock;
        }
        if (!locked) {
            doClose(fd);
            endWriting(host);
            // Sends the loop to another name, or is the final result after the last attempt.
            fd = SCE_ERROR_ERRNO_EEXIST;
            continue;
        }
        // tempPath is written only on success and in the form the caller used, relative if path
        // was.
        std::memcpy(tempPath, temp.c_str(), temp.size() + 1);
    }
    return fd;
}

int pspHostGetCwd(char* out, unsigned outSize) {
    std::string cwd = threadCwd();
    if (!out || cwd.size() + 1 > outSize) return SCE_ERROR_ERRNO_ENAMETOOLONG;
    std::memcpy(out, cwd.c_str(), cwd.size() + 1);
    return static_cast<int>(cwd.size());
}

}  // extern "C"

extern "C" int pspHostDeviceFolder(const char* device, char* out, unsigned outSize) {
    using namespace psp::host;
    std::string_view name = device ? device : "";
    // Accepts "ms0", "ms0:" and "ms0:/x" alike; a null device becomes an empty name and ends as
    // ENOENT.
    if (auto colon = name.find(':'); colon != std::string_view::npos) name = name.substr(0, colon);
    Dev d = deviceOf(name);
    if (d == Dev::None || d == Dev::Tty) return SCE_ERROR_ERRNO_ENOENT;
    std::string folder = folderOf(d);
    // Only text is joined, so the folder need not exist: "./ms0" under "/home/u" gives
    // "/home/u/ms0". If the working directory cannot be read, the setting is returned as it is.
    if (folder.empty() || folder[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) {
            std::string base = cwd;
            if (folder.rfind("./", 0) == 0) folder.erase(0, 2);
            folder = base + (folder.empty() ? "" : "/" + folder);
        }
    }
    if (!out || folder.size() + 1 > outSize) return SCE_ERROR_ERRNO_ENAMETOOLONG;
    std::memcpy(out, folder.c_str(), folder.size() + 1);
    return static_cast<int>(folder.size());
}

// The reverse of fromErrno(). Codes that are not file errors of the shared range, 0 included, come
// back as EIO.
extern "C" int pspHostErrno(int consoleError) {
    switch (consoleError) {
        case SCE_ERROR_ERRNO_ENOTEMPTY: return ENOTEMPTY;
        case SCE_ERROR_ERRNO_ENAMETOOLONG: return ENAMETOOLONG;
        case SCE_ERROR_ERRNO_ELOOP: return ELOOP;
        case SCE_ERROR_ERRNO_ENOTSUP: return ENOTSUP;
        default: break;
    }
    // Below 35 both sides number alike.
    if ((static_cast<unsigned>(consoleError) & 0xFFFF0000u) == static_cast<unsigned>(SCE_ERROR_ERRNO_BASE)) {
        // The low half is the number itself, so base | 2 gives ENOENT.
        int e = consoleError & 0xFFFF;
        if (e > 0 && e <= 34) return e;
    }
    return EIO;
}
