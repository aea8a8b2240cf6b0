// Call counters, fault injection and slowed or busy calls, kept for every call.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "pspcontrol/control.h"
#include "psp/psp_internal.h"

namespace {

struct Rule {
    std::string function;
    std::string match;
    int code;
    int count;        // < 0: until cleared
    int busyMs = 0;   // > 0: the call first runs this long, then goes on
};

struct Calls {
    std::mutex m;
    std::map<std::string, std::uint64_t, std::less<>> counts;
    std::vector<Rule> rules;
    std::map<std::string, std::chrono::microseconds, std::less<>> delays;
};

Calls& calls() {
    static Calls* c = new Calls;
    return *c;
}

bool fits(const Rule& r, std::string_view key) {
    if (r.match.empty() || key == r.match) return true;
    bool pathLike = r.match.find_first_of(":/") != std::string::npos;
    return pathLike && key.substr(0, r.match.size()) == r.match;
}

}  // namespace

namespace psp::host {

int enter(const char* function, std::string_view key) {
    auto& c = calls();
    std::unique_lock g(c.m);
    auto it = c.counts.find(std::string_view(function));
    if (it == c.counts.end()) it = c.counts.emplace(function, 0).first;
    ++it->second;
    if (auto slow = c.delays.find(std::string_view(function)); slow != c.delays.end()) {
        const auto delay = slow->second;
        g.unlock();
        std::this_thread::sleep_for(delay);
        g.lock();
    }
    int busyMs = 0;
    for (auto r = c.rules.begin(); r != c.rules.end(); ++r) {
        if (r->function != function || !fits(*r, key)) continue;
        int code = r->code;
        busyMs = r->busyMs;
        if (r->count > 0 && --r->count == 0) c.rules.erase(r);
        if (busyMs == 0) return code;
        break;
    }
    g.unlock();
    // A slow machine: the thread runs on the processor meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMs);
    while (busyMs > 0 && std::chrono::steady_clock::now() < until) {
    }
    return 0;
}

std::string hexKey(unsigned value) {
    // "0x%x" without printf's cost: every entry of a call with a handle makes one.
    char b[16] = {'0', 'x'};
    const auto end = std::to_chars(b + 2, b + sizeof b, value, 16).ptr;
    return std::string(b, end);
}

}  // namespace psp::host

namespace psp::control {

std::uint64_t callCount(std::string_view function) {
    auto& c = calls();
    std::lock_guard g(c.m);
    auto it = c.counts.find(function);
    return it == c.counts.end() ? 0 : it->second;
}

void resetCallCounts() {
    auto& c = calls();
    std::lock_guard g(c.m);
    c.counts.clear();
}

void inject(std::string_view function, int code, int count, std::string_view match) {
    if (count == 0) return;
    auto& c = calls();
    std::lock_guard g(c.m);
    c.rules.push_back(Rule{std::string(function), std::string(match), code, count});
}

void injectBusy(std::string_view function, int milliseconds, int count, std::string_view match) {
    if (count == 0 || milliseconds <= 0) return;
    auto& c = calls();
    std::lock_guard g(c.m);
    c.rules.push_back(Rule{std::string(function), std::string(match), 0, count, milliseconds});
}

void slowDown(std::string_view function, std::chrono::microseconds delay) {
    auto& c = calls();
    std::lock_guard g(c.m);
    if (delay.count() > 0) {
        c.delays.insert_or_assign(std::string(function), delay);
    } else if (auto slow = c.delays.find(function); slow != c.delays.end()) {
        c.delays.erase(slow);
    }
}

void clearInjections() {
    auto& c = calls();
    std::lock_guard g(c.m);
    c.rules.clear();
    c.delays.clear();
}

void reset() {
    clearInjections();
    clearSettings();
    psp::host::resetPower();
    psp::host::resetUmd();
    psp::host::resetStick();
    psp::host::resetModules();
    psp::host::resetVolatileMem();
    psp::host::resetFiles();
    psp::host::resetMisc();
    psp::host::resetDialogs();
    resetCallCounts();
}

}  // namespace psp::control
