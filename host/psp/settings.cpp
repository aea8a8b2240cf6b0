// VANTOR_* settings: environment read once, overridable through the control API.
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "pspcontrol/control.h"
#include "psp/internal.h"

namespace {

struct Settings {
    std::mutex m;
    std::map<std::string, std::string, std::less<>> overrides;
    std::map<std::string, std::optional<std::string>, std::less<>> env;  // read once
    unsigned generation = 1;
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

unsigned settingsGeneration() {
    auto& s = settings();
    std::lock_guard g(s.m);
    return s.generation;
}

}  // namespace psp::host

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
