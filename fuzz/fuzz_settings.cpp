// Settings strings as the environment gives them: the input's first byte
// picks a setting, the rest up to a zero byte (no environment string holds
// one) is its value. The start-up check (pspHostCheckSettings) accepts
// exactly the values its message names, and a value it accepts means to
// the setting's reader what it says:
//   VANTOR_GPI       a number (C notation, no sign or space) up to
//                    0xFFFFFFFF: the switch word sceKernelGetGPI gives;
//   VANTOR_DIALOG    yes, no, cancel, or such a number with an optional
//                    minus, from -0x80000000 to 0xFFFFFFFF: the answer of a
//                    message dialog (the button, or the number as result);
//   VANTOR_MAC       six two-digit hexadecimal bytes joined by colons, not
//                    all zero, the first one even: the node's MAC;
//   VANTOR_ADHOC_PORT such a number from 1024 to 65520 (the node's 16 port
//                    slots below 65536): the node's port base;
//   VANTOR_ADHOC_TIME_SCALE (not checked) any text: the number it starts
//                    with (strtod) when that lies in (0, 1], else 1;
//   VANTOR_NICKNAME  (not checked) any text: the node's nickname, cut to 127
//                    bytes on a character's first byte.
// A refusal's message (kept out of the log) names the setting and its
// value; an accepted value gets none. An input reaches the check's end
// when it refuses a value, and the reader's end when the reader took an
// accepted value.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_base.h"
#include "fuzz_number.h"
#include "fuzz_utility.h"
#include "psp/net/adhoc_internal.h"
#include "psp_host.h"
#include "pspcontrol/control.h"
#include "sce_kernel.h"

namespace {

using fuzzenv::number;
using psp::host::adhoc::configFromSettings;

// The message dialog's answer: the button pressed, or 0 and the result.
struct Answer {
    int button = -1;
    int result = 0;
};

Answer askDialog() {
    SceUtilityMsgDialogParam p{};
    p.common.size = SCE_UTILITY_MSGDIALOG_PARAM_SIZE;
    p.mode = SCE_UTILITY_MSGDIALOG_MODE_TEXT;
    p.options = SCE_UTILITY_MSGDIALOG_OPTION_YESNO;
    fuzzenv::runUtility(&p, sceUtilityMsgDialogInitStart, sceUtilityMsgDialogGetStatus, sceUtilityMsgDialogUpdate,
                        sceUtilityMsgDialogShutdownStart);
    psp::control::takeConsole();  // the dialog's text
    return {p.buttonPressed, p.common.result};
}

[[noreturn]] void fail(const char* name, const std::string& value, const char* what) {
    fuzzenv::fail("%s=\"%s\": %s", name, value.c_str(), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"VANTOR_GPI", "VANTOR_DIALOG", "VANTOR_MAC", "VANTOR_ADHOC_PORT",
                                         "VANTOR_ADHOC_TIME_SCALE", "VANTOR_NICKNAME"};
    static bool ready = [] {
        // Only the setting an input names is set; the checks of the others
        // (a window to open, files to read or make) never run.
        for (const char* name : {"VANTOR_VIDEO", "VANTOR_AUDIO", "VANTOR_PAD", "VANTOR_EVENTS", "VANTOR_VBLANK"})
            psp::control::setSetting(name, "");
        psp::control::captureConsole(true);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const char* name = kNames[data[0] % (sizeof kNames / sizeof *kNames)];
    std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
    value.resize(std::char_traits<char>::length(value.c_str()));
    if (value.empty()) return 0;  // unset
    for (const char* other : kNames) psp::control::setSetting(other, "");
    psp::control::setSetting(name, value);
    // The check's message, kept out of the log: a refusal names the setting
    // and its value, an acceptance says nothing.
    bool accepted = false;
    const std::string said = fuzzenv::errorsOf([&] { accepted = pspHostCheckSettings() == 0; });
    const std::string refusal = std::string("vantor: ") + name + "=" + value + " is not accepted (accepted: ";
    if (accepted && !said.empty()) fail(name, value, ("accepted with a message: " + said).c_str());
    if (!accepted && (said.compare(0, refusal.size(), refusal) != 0 || !said.ends_with(")\n")))
        fail(name, value, ("refused with another message than one naming it: " + said).c_str());
    const std::string_view setting = name;
    // What the value should mean, when it should be accepted.
    if (setting == "VANTOR_GPI") {
        auto n = number(value);
        const bool valid = n && *n <= 0xFFFFFFFFull;
        if (accepted != valid) fail(name, value, valid ? "refused" : "accepted");
        if (!accepted) {
            fuzzenv::reached("a value refused");
            return 0;
        }
        if (sceKernelGetGPI() != SceUInt(*n)) fail(name, value, "read as another word");
        fuzzenv::reached("a switch word taken");
    } else if (setting == "VANTOR_DIALOG") {
        const bool negative = !value.empty() && value[0] == '-';
        auto n = number(std::string_view(value).substr(negative ? 1 : 0));
        const bool code = n && *n <= (negative ? 0x80000000ull : 0xFFFFFFFFull);
        const Answer want = value == "yes"      ? Answer{SCE_UTILITY_MSGDIALOG_BUTTON_YES}
                            : value == "no"     ? Answer{SCE_UTILITY_MSGDIALOG_BUTTON_NO}
                            : value == "cancel" ? Answer{SCE_UTILITY_MSGDIALOG_BUTTON_ESC}
                            : code ? Answer{0, int(uint32_t(negative ? 0 - *n : *n))}
                                   : Answer{};
        const bool valid = want.button >= 0;
        if (accepted != valid) fail(name, value, valid ? "refused" : "accepted");
        if (!accepted) {
            fuzzenv::reached("a value refused");
            return 0;
        }
        Answer got = askDialog();
        if (got.button != want.button || got.result != want.result) fail(name, value, "answered otherwise");
        fuzzenv::reached("a dialog answered as set");
    } else if (setting == "VANTOR_MAC") {
        psp::host::adhoc::Mac want{};
        bool valid = value.size() == 17;
        for (size_t i = 0; valid && i < 17; ++i) {
            valid = i % 3 == 2 ? value[i] == ':' : std::isxdigit(static_cast<unsigned char>(value[i])) != 0;
        }
        for (size_t i = 0; valid && i < 6; ++i) {
            want[i] = uint8_t(std::strtoul(value.substr(i * 3, 2).c_str(), nullptr, 16));
        }
        valid = valid && want != psp::host::adhoc::Mac{} && (want[0] & 1) == 0;
        if (accepted != valid) fail(name, value, valid ? "refused" : "accepted");
        if (!accepted) {
            fuzzenv::reached("a value refused");
            return 0;
        }
        auto config = configFromSettings();
        if (!config.explicitMac || config.mac != want) fail(name, value, "not taken as the MAC");
        fuzzenv::reached("a MAC taken");
    } else if (setting == "VANTOR_ADHOC_PORT") {
        auto n = number(value);
        const bool valid = n && *n >= 1024 && *n <= 65520;
        if (accepted != valid) fail(name, value, valid ? "refused" : "accepted");
        if (!accepted) {
            fuzzenv::reached("a value refused");
            return 0;
        }
        if (configFromSettings().portBase != int(*n)) fail(name, value, "not taken as the port base");
        fuzzenv::reached("a port base taken");
    } else if (setting == "VANTOR_ADHOC_TIME_SCALE") {
        if (!accepted) fail(name, value, "refused: it is not checked");
        const double given = std::strtod(value.c_str(), nullptr);
        const double want = given > 0.0 && given <= 1.0 ? given : 1.0;
        const double scale = configFromSettings().timeScale;
        if (std::memcmp(&scale, &want, sizeof scale) != 0)
            fail(name, value, ("gave the time scale " + std::to_string(scale) + ", not " + std::to_string(want)).c_str());
        fuzzenv::reached("a time scale taken");
    } else {
        if (!accepted) fail(name, value, "refused: it is not checked");
        size_t cut = value.size();
        if (cut > 127) {
            cut = 127;
            while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
        }
        const psp::host::adhoc::Node node(configFromSettings());
        if (node.nickname() != value.substr(0, cut))
            fail(name, value, ("gave the node the nickname '" + node.nickname() + "'").c_str());
        fuzzenv::reached("a nickname taken");
    }
    return 0;
}
