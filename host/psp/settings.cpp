// VANTOR_* settings: environment read once, overridable through the control API.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "backend/video.h"
#include "pspcontrol/control.h"
#include "psp/net/adhoc_internal.h"
#include "psp/psp_internal.h"
#include "psp_host.h"

// The program's initialised writable data, as the linker bounds it.
extern "C" char __data_start[], _edata[];

namespace {

// The interpreter's start writes to nearly every page of the program's data
// (its static objects: reference counts, interned strings): they are made
// the process's own in one call instead of one copy-on-write fault each,
// which on a virtual machine also flushes the TLB. Advisory.
void ownDataPages() {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = uintptr_t(__data_start) & ~(page - 1);
    const uintptr_t end = (uintptr_t(_edata) + page - 1) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

// glibc gives each thread's heap a reservation aligned on its largest size
// (64 MiB on 64-bit), the heap's own bookkeeping and first blocks at its
// start, and grows it over the reservation as blocks are asked for.
constexpr uintptr_t kThreadHeapAlign = uintptr_t(64) << 20;
constexpr size_t kHugePage = size_t(2) << 20;
#ifdef MADV_COLLAPSE
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;  // Linux 6.1; refused by older kernels
#endif

void hugeThreadHeap() {
#if defined(MADV_HUGEPAGE) && defined(__GLIBC__)
    // A block below the mmap threshold (see pspHostCheckSettings) but larger
    // than any kept for reuse comes from the thread's own heap, which it
    // stretches over the whole large page; the heap stays stretched
    // (trimming starts far above), so later blocks need no call to grow it.
    void* volatile stretch = std::malloc(kHugePage);
    const uintptr_t at = uintptr_t(stretch), base = at & ~(kThreadHeapAlign - 1);
    std::free(stretch);
    // Not at the start of a new heap: a heap in use, or another allocator.
    if (!at || at - base >= kHugePage / 32) return;
    void* page = reinterpret_cast<void*>(base);
    madvise(page, kHugePage, MADV_HUGEPAGE);
    madvise(page, kHugePage, kCollapse);
#endif
}

std::string currentFolder() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

struct Settings {
    std::mutex m;
    std::string startFolder = currentFolder();
    std::map<std::string, std::string, std::less<>> overrides;
    std::map<std::string, std::optional<std::string>, std::less<>> env;  // read once
    std::atomic<unsigned> generation{1};  // read without the lock
};

Settings& settings() {
    static Settings* s = new Settings;  // never destroyed: used until _exit
    return *s;
}

std::optional<std::string> lookup(Settings& s, std::string_view name, bool fresh) {
    if (auto it = s.overrides.find(name); it != s.overrides.end()) return it->second;
    std::string key(name);
    if (!fresh) {
        if (auto it = s.env.find(name); it != s.env.end()) return it->second;
    }
    const char* v = std::getenv(key.c_str());
    std::optional<std::string> value = v ? std::optional<std::string>(v) : std::nullopt;
    if (!fresh) s.env.emplace(key, value);
    return value;
}

}  // namespace

namespace psp::host {

std::string setting(std::string_view name, std::string_view fallback) {
    auto& s = settings();
    std::lock_guard g(s.m);
    // The switch word is read again at every call.
    auto v = lookup(s, name, name == "VANTOR_GPI");
    return v ? *v : std::string(fallback);
}

std::string folderSetting(std::string_view name, std::string_view fallback) {
    std::string v = setting(name, fallback);
    if (v.empty() || v[0] == '/') return v;
    auto& s = settings();
    if (s.startFolder.empty()) return v;
    if (v.rfind("./", 0) == 0) v.erase(0, 2);
    return v.empty() || v == "." ? s.startFolder : s.startFolder + "/" + v;
}

unsigned settingsGeneration() { return settings().generation.load(); }

}  // namespace psp::host

extern "C" void pspHostHugeThreadHeap(void) { hugeThreadHeap(); }

namespace psp::control {

void setSetting(std::string_view name, std::string_view value) {
    auto& s = settings();
    std::lock_guard g(s.m);
    s.overrides.insert_or_assign(std::string(name), std::string(value));
    ++s.generation;
}

void clearSetting(std::string_view name) {
    auto& s = settings();
    std::lock_guard g(s.m);
    if (auto it = s.overrides.find(name); it != s.overrides.end()) s.overrides.erase(it);
    ++s.generation;
}

void clearSettings() {
    auto& s = settings();
    std::lock_guard g(s.m);
    s.overrides.clear();
    ++s.generation;
}

std::string setting(std::string_view name, std::string_view fallback) {
    return psp::host::setting(name, fallback);
}

}  // namespace psp::control

namespace {

// A whole number of at most `max`: decimal, 0x hexadecimal or 0 octal, the
// whole text (nothing after the digits, not even a zero byte), no sign.
bool isNumber(const std::string& v, unsigned long long max) {
    // strtoull would skip any leading space and take a sign.
    if (v.empty() || v[0] == '-' || v[0] == '+' || std::isspace(static_cast<unsigned char>(v[0]))) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(v.c_str(), &end, 0);
    return errno == 0 && end == v.c_str() + v.size() && n <= max;
}

bool isSigned32(const std::string& v) {
    if (v.empty()) return false;
    if (v[0] == '-') return isNumber(v.substr(1), 0x80000000ull);
    return isNumber(v, 0xFFFFFFFFull);
}

// A MAC the ad-hoc node takes as its own: not all zero, not a group address.
bool isMac(const std::string& v) {
    if (v.size() != 17) return false;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i % 3 == 2 ? v[i] != ':' : !std::isxdigit(static_cast<unsigned char>(v[i]))) return false;
    }
    psp::host::adhoc::Mac mac;
    return psp::host::adhoc::parseMac(v, mac);
}

bool oneOf(const std::string& v, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (v == w) return true;
    return false;
}

struct SettingRule {
    const char* name;
    const char* accepted;
    bool (*ok)(const std::string&);
};

const SettingRule kRules[] = {
    {"VANTOR_GPI", "a switch word (a number from 0 to 0xFFFFFFFF, such as 0x40)",
     [](const std::string& v) { return isNumber(v, 0xFFFFFFFFull); }},
    {"VANTOR_VIDEO", "sdl or headless", [](const std::string& v) { return oneOf(v, {"sdl", "headless"}); }},
    {"VANTOR_VBLANK", "realtime or fast", [](const std::string& v) { return oneOf(v, {"realtime", "fast"}); }},
    {"VANTOR_AUDIO", "sdl, null or wav:DIR",
     [](const std::string& v) { return oneOf(v, {"sdl", "null"}) || (v.rfind("wav:", 0) == 0 && v.size() > 4); }},
    {"VANTOR_DIALOG", "yes, no, cancel or a system result code",
     [](const std::string& v) { return oneOf(v, {"yes", "no", "cancel"}) || isSigned32(v); }},
    {"VANTOR_MAC", "six hexadecimal bytes such as 02:00:00:00:00:01, not all zero, the first one even", isMac},
    // The node's port slots from the base up are ports of their own, none of the system's.
    {"VANTOR_ADHOC_PORT", "a port number from 1024 to 65520",
     [](const std::string& v) {
         return isNumber(v, 65536 - psp::host::adhoc::kSlots) && std::strtoul(v.c_str(), nullptr, 0) >= 1024;
     }},
};

}  // namespace

std::string psp::host::settingRefusal(std::string_view name, const std::string& value) {
    for (const SettingRule& rule : kRules) {
        if (name == rule.name && !rule.ok(value))
            return std::string(name) + "=" + value + " is not accepted (accepted: " + rule.accepted + ")";
    }
    return std::string();
}

extern "C" int pspHostCheckSettings(void) {
    // Blocks up to 4 MiB (the interpreter's large objects, pictures too
    // small for the kit's own blocks) come from the heap and go back to it:
    // a page the process has once touched is used again instead of being
    // handed back and faulted in anew (which costs more than the copy).
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    ownDataPages();
    for (const SettingRule& rule : kRules) {
        auto v = psp::host::setting(rule.name, "");
        if (v.empty()) continue;  // unset
        if (std::string refusal = psp::host::settingRefusal(rule.name, v); !refusal.empty()) {
            std::fprintf(stderr, "vantor: %s\n", refusal.c_str());
            return 2;
        }
    }
    // A window asked for explicitly must open: no silent headless run.
    if (psp::host::setting("VANTOR_VIDEO", "") == "sdl" && !backend::videoOpenRequired()) return 1;
    for (const char* name : {"VANTOR_PAD", "VANTOR_EVENTS"}) {
        auto v = psp::host::setting(name, "");
        struct stat st;
        if (!v.empty() && ::stat(v.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "vantor: %s=%s is a folder, not a file: not read\n", name, v.c_str());
            // Without its pad script the run would have no input at all.
            if (std::string(name) == "VANTOR_PAD") return 2;
        }
    }
    // The WAV capture's folder is made as the frames' folder is.
    if (std::string audio = psp::host::setting("VANTOR_AUDIO", ""); audio.rfind("wav:", 0) == 0) {
        std::error_code ec;
        std::filesystem::create_directories(audio.substr(4), ec);
        if (ec || !std::filesystem::is_directory(audio.substr(4), ec)) {
            std::fprintf(stderr, "vantor: VANTOR_AUDIO=%s: cannot make the folder %s (%s)\n", audio.c_str(),
                         audio.substr(4).c_str(), ec ? ec.message().c_str() : "a file is in the way");
            return 2;
        }
    }
    // A pad script line that is not understood would leave the run without its
    // input; one that plainly is a slip is named, and the run goes on.
    std::string doubt;
    if (std::string problem = psp::host::padScriptProblem(&doubt); !problem.empty()) {
        std::fprintf(stderr, "vantor: %s\n", problem.c_str());
        return 2;
    }
    if (!doubt.empty()) std::fprintf(stderr, "vantor: %s\n", doubt.c_str());
    return 0;
}
