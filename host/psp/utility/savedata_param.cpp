// The save folder's private file: "KEY=value" lines.
#include <algorithm>
#include <cstdlib>

#include "utility_internal.h"

namespace psp::host::utility {
namespace {

// Turns a save's record into text and back, one "KEY=value" line per field and one line per file
// name. Values are escaped on writing and unescaped on reading, so a line break inside a title
// cannot split its line. Reading is lenient: unknown keys and lines without "=" are skipped, and
// lengths, levels and names are held to their limits.
constexpr std::size_t kMaxSecure = 99;
constexpr std::size_t kMaxNormal = 8192;

// The backslash is escaped as well, so that a typed backslash followed by "n" does not come back
// as a line break.
std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// The limit counts decoded bytes. A lone backslash at the end is kept, an unknown escape gives its
// second character, and a zero byte ends the text.
std::string unescape(std::string_view s, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < s.size() && out.size() < limit; ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            c = n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        }
        if (c == '\0') break;
        out += c;
    }
    return out;
}

}  // namespace

const char* const kParamFileName = "PARAM.INI";

ParamFile parseParamFile(std::string_view bytes) {
    ParamFile f;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        // Only the first "=" splits the line, so a value may contain more.
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        std::string_view value = line.substr(eq + 1);
        if (key == "TITLE") {
            f.title = unescape(value, SCE_UTILITY_SAVEDATA_TITLE_SIZE - 1);
        } else if (key == "SAVEDATA_TITLE") {
            f.savedataTitle = unescape(value, SCE_UTILITY_SAVEDATA_TITLE_SIZE - 1);
        } else if (key == "DETAIL") {
            f.detail = unescape(value, SCE_UTILITY_SAVEDATA_DETAIL_SIZE - 1);
        } else if (key == "PARENTAL_LEVEL") {
            // Four characters are enough for the range and keep the conversion from overflowing:
            // "12345" is read as 1234 and becomes 11, and text without a number gives 0.
            std::string v(value.substr(0, 4));
            f.parentalLevel = std::clamp(std::atoi(v.c_str()), 0, 11);
        } else if (key == "SECURE" || key == "NORMAL") {
            auto& list = key == "SECURE" ? f.secure : f.normal;
            std::string name = unescape(value, SCE_UTILITY_SAVEDATA_FILENAME_SIZE - 1);
            std::size_t cap = key == "SECURE" ? kMaxSecure : kMaxNormal;
            bool component = !name.empty() && name != "." && name != ".." &&
                             name.find_first_of("/\\") == std::string::npos;
            if (component && list.size() < cap && std::find(list.begin(), list.end(), name) == list.end())
                list.push_back(name);
        }
    }
    return f;
}

std::string formatParamFile(const ParamFile& f) {
    std::string out;
    out += "TITLE=" + escape(f.title) + "\n";
    out += "SAVEDATA_TITLE=" + escape(f.savedataTitle) + "\n";
    out += "DETAIL=" + escape(f.detail) + "\n";
    out += "PARENTAL_LEVEL=" + std::to_string(f.parentalLevel) + "\n";
    for (auto& n : f.secure) out += "SECURE=" + escape(n) + "\n";
    for (auto& n : f.normal) out += "NORMAL=" + escape(n) + "\n";
    return out;
}

}  // namespace psp::host::utility
