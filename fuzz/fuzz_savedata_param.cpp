// The save folder's private file: lines "KEY=value". Every record read is
// checked against the lines: TITLE, SAVEDATA_TITLE and DETAIL take the
// last such line's text (a backslash takes the next character as it is,
// but "n" and "r" as a newline and a return; a zero byte ends it), cut to
// 127, 127 and 1023 bytes; PARENTAL_LEVEL the number its first 4 bytes
// begin with, within 0 to 11; SECURE and NORMAL add the file names of
// their lines (texts cut to 12 bytes that are one path component), each
// once, at most 99 and 8192. What is written back, read by these same
// rules, gives the same record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz_base.h"
#include "psp/utility/utility_internal.h"

using psp::host::utility::ParamFile;

namespace {

std::string textOf(std::string_view value, size_t most) {
    std::string text;
    bool escaped = false;
    for (size_t i = 0; i < value.size() && text.size() < most; ++i) {
        char c = value[i];
        if (!escaped && c == '\\' && i + 1 < value.size()) {
            escaped = true;
            continue;
        }
        if (escaped) c = c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        escaped = false;
        if (c == '\0') break;
        text.push_back(c);
    }
    return text;
}

ParamFile recordOf(std::string_view bytes) {
    ParamFile f;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = std::min(bytes.find('\n', at), bytes.size());
        const std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "TITLE") f.title = textOf(value, 127);
        if (key == "SAVEDATA_TITLE") f.savedataTitle = textOf(value, 127);
        if (key == "DETAIL") f.detail = textOf(value, 1023);
        if (key == "PARENTAL_LEVEL") f.parentalLevel = std::clamp(std::atoi(std::string(value.substr(0, 4)).c_str()), 0, 11);
        if (key == "SECURE" || key == "NORMAL") {
            std::vector<std::string>& names = key == "SECURE" ? f.secure : f.normal;
            const std::string name = textOf(value, 12);
            if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
                names.size() == (key == "SECURE" ? 99u : 8192u) || std::count(names.begin(), names.end(), name))
                continue;
            names.push_back(name);
        }
    }
    return f;
}

void check(const ParamFile& got, const ParamFile& want, const char* what) {
    auto field = [&](const char* name, const std::string& g, const std::string& w) {
        if (g != w) fuzzenv::fail("%s: %s is '%.60s', the lines give '%.60s'", what, name, g.c_str(), w.c_str());
    };
    field("TITLE", got.title, want.title);
    field("SAVEDATA_TITLE", got.savedataTitle, want.savedataTitle);
    field("DETAIL", got.detail, want.detail);
    if (got.parentalLevel != want.parentalLevel)
        fuzzenv::fail("%s: PARENTAL_LEVEL is %d, the lines give %d", what, got.parentalLevel, want.parentalLevel);
    for (auto [name, g, w] : {std::tuple{"SECURE", &got.secure, &want.secure}, std::tuple{"NORMAL", &got.normal, &want.normal}}) {
        for (size_t i = 0; i < std::max(g->size(), w->size()); ++i) {
            if (i >= g->size() || i >= w->size() || (*g)[i] != (*w)[i])
                fuzzenv::fail("%s: %s name %zu is '%s', the lines give '%s'", what, name, i,
                              i < g->size() ? (*g)[i].c_str() : "(none)", i < w->size() ? (*w)[i].c_str() : "(none)");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ParamFile f = psp::host::utility::parseParamFile(bytes);
    check(f, recordOf(bytes), "read");
    check(f, recordOf(psp::host::utility::formatParamFile(f)), "written back");
    if (!f.title.empty() || !f.savedataTitle.empty() || !f.detail.empty())
        fuzzenv::reached("a record read and written back");
    if (!f.secure.empty() || !f.normal.empty()) fuzzenv::reached("a file name read");
    return 0;
}
