// The whole numbers the settings take, read apart from the host's reader.
#pragma once

#include <cctype>
#include <climits>
#include <optional>
#include <string_view>

namespace fuzzenv {

// A whole number in C notation (0x hexadecimal, a leading 0 octal, else
// decimal), no sign, no space; none when it is not one or does not fit.
inline std::optional<unsigned long long> number(std::string_view v) {
    int base = 10;
    size_t at = 0;
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        at = 2;
    } else if (v.size() > 1 && v[0] == '0') {
        base = 8;
    }
    if (at == v.size()) return std::nullopt;
    unsigned long long n = 0;
    for (; at < v.size(); ++at) {
        const char c = v[at];
        int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                    : 99;
        if (digit >= base || n > (ULLONG_MAX - unsigned(digit)) / unsigned(base)) return std::nullopt;
        n = n * unsigned(base) + unsigned(digit);
    }
    return n;
}

}  // namespace fuzzenv
