// Call counters, fault injection and slowed or busy calls, kept for every call.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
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

// The calls of one function so far; made once, never freed.
struct Counter {
    std::string name;
    std::atomic<std::uint64_t> calls{0};
};

// Counters by the address of the name a call passes, filled as calls come:
// a call finds its counter without the lock. An entry is taken only when
// its counter has the name (an address may come back with another name).
constexpr std::size_t kSlots = 1024;
struct Slot {
    std::atomic<const char*> function{nullptr};
    std::atomic<Counter*> counter{nullptr};
};

struct Calls {
    std::mutex m;
    std::map<std::string, std::unique_ptr<Counter>, std::less<>> counts;
    std::vector<Rule> rules;
    std::map<std::string, std::chrono::microseconds, std::less<>> delays;
    // Whether any rule or slow-down is set: the calls look at them only then.
    std::atomic<bool> ruled{false};
    Slot slots[kSlots];
};

Calls& calls() {
    static Calls* c = new Calls;
    return *c;
}

// Under the lock, after any change of the rules or slow-downs.
void noteRules(Calls& c) {
    c.ruled.store(!c.rules.empty() || !c.delays.empty(), std::memory_order_release);
}

std::size_t slotOf(const char* function) {
    return (reinterpret_cast<std::uintptr_t>(function) >> 3) * 0x9E3779B97F4A7C15u >> 54;
}

// Under the lock: the counter of the name, made when missing.
Counter& counterNamed(Calls& c, std::string_view function) {
    auto it = c.counts.find(function);
    if (it == c.counts.end()) {
        auto made = std::make_unique<Counter>();
        made->name = std::string(function);
        it = c.counts.emplace(made->name, std::move(made)).first;
    }
    return *it->second;
}

Counter& counterOf(Calls& c, const char* function) {
    const std::size_t home = slotOf(function);
    for (std::size_t k = 0; k < 8; ++k) {
        Slot& s = c.slots[(home + k) % kSlots];
        const char* at = s.function.load(std::memory_order_acquire);
        if (at == nullptr) break;
        if (at != function) continue;
        Counter* counter = s.counter.load(std::memory_order_acquire);
        if (counter != nullptr && std::strcmp(counter->name.c_str(), function) == 0) return *counter;
    }
    std::lock_guard g(c.m);
    Counter& counter = counterNamed(c, function);
    // Kept in the first slot that is free or holds this address.
    for (std::size_t k = 0; k < 8; ++k) {
        Slot& s = c.slots[(home + k) % kSlots];
        const char* at = s.function.load(std::memory_order_relaxed);
        if (at != nullptr && at != function) continue;
        s.counter.store(&counter, std::memory_order_release);
        s.function.store(function, std::memory_order_release);
        break;
    }
    return counter;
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
    counterOf(c, function).calls.fetch_add(1, std::memory_order_relaxed);
    if (!c.ruled.load(std::memory_order_acquire)) return 0;
    std::unique_lock g(c.m);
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
        if (r->count > 0 && --r->count == 0) {
            c.rules.erase(r);
            noteRules(c);
        }
        if (busyMs == 0) return code;
        break;
    }
    g.unlock();
    if (busyMs > 0) {
        // A slow machine: the thread runs on the processor meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMs);
        while (std::chrono::steady_clock::now() < until) {
        }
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
    return it == c.counts.end() ? 0 : it->second->calls.load(std::memory_order_relaxed);
}

void resetCallCounts() {
    auto& c = calls();
    std::lock_guard g(c.m);
    // Counters stay (the slots hold them): back to zero.
    for (auto& [name, counter] : c.counts) counter->calls.store(0, std::memory_order_relaxed);
}

void inject(std::string_view function, int code, int count, std::string_view match) {
    if (count == 0) return;
    auto& c = calls();
    std::lock_guard g(c.m);
    c.rules.push_back(Rule{std::string(function), std::string(match), code, count});
    noteRules(c);
}

void injectBusy(std::string_view function, int milliseconds, int count, std::string_view match) {
    if (count == 0 || milliseconds <= 0) return;
    auto& c = calls();
    std::lock_guard g(c.m);
    c.rules.push_back(Rule{std::string(function), std::string(match), 0, count, milliseconds});
    noteRules(c);
}

void slowDown(std::string_view function, std::chrono::microseconds delay) {
    auto& c = calls();
    std::lock_guard g(c.m);
    if (delay.count() > 0) {
        c.delays.insert_or_assign(std::string(function), delay);
    } else if (auto slow = c.delays.find(function); slow != c.delays.end()) {
        c.delays.erase(slow);
    }
    noteRules(c);
}

void clearInjections() {
    auto& c = calls();
    std::lock_guard g(c.m);
    c.rules.clear();
    c.delays.clear();
    noteRules(c);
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
