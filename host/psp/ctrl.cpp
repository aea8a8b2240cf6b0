// Controller: the pad state comes from the test control API when set, else
// from the VANTOR_PAD script (a state per vertical-blank count), else from
// the keyboard and gamepad of the sdl back end, else the pad is at rest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backend/input.h"
#include "backend/video.h"
#include "pspcontrol/control_ctrl.h"
#include "psp/psp_internal.h"
#include "sce_ctrl.h"
#include "sce_display.h"

namespace {

struct PadState {
    SceUInt32 buttons = 0;
    SceUInt8 lx = SCE_CTRL_STICK_REST;
    SceUInt8 ly = SCE_CTRL_STICK_REST;
};

struct ScriptLine {
    unsigned vcount = 0;
    PadState state;
};

struct Ctrl {
    std::mutex mutex;
    int mode = SCE_CTRL_MODE_DIGITAL;
    std::optional<PadState> forced;
    // The VANTOR_PAD script, read again when the setting changes.
    bool scriptLoaded = false;
    unsigned scriptGeneration = 0;
    std::string scriptPath;
    std::vector<ScriptLine> script;
};

Ctrl& ctrl() {
    static Ctrl* c = new Ctrl;
    return *c;
}

bool parseNumber(const std::string& text, unsigned long max, unsigned long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    // The whole field is the number: nothing after it, not even a zero byte.
    if (errno != 0 || end != text.c_str() + text.size() || v > max || text[0] == '-') return false;
    out = v;
    return true;
}

// Every button bit of the pad.
constexpr unsigned long kButtonBits = SCE_CTRL_SELECT | SCE_CTRL_START | SCE_CTRL_UP | SCE_CTRL_RIGHT | SCE_CTRL_DOWN |
                                      SCE_CTRL_LEFT | SCE_CTRL_L | SCE_CTRL_R | SCE_CTRL_TRIANGLE | SCE_CTRL_CIRCLE |
                                      SCE_CTRL_CROSS | SCE_CTRL_SQUARE | SCE_CTRL_HOLD | SCE_CTRL_WLAN_UP;
// A blank that is a button word this far (a minute) after the line before
// is a button word in the wrong column.
constexpr unsigned long kSwappedGap = 3600;

// The lines read so far, as far as a slip needs them.
struct ReadSoFar {
    unsigned long previous = 0;  // the last line's blank
    unsigned long latest = 0;    // the latest blank, on line `latestLine`
    int latestLine = 0;          // 0: no line yet
};

// What is plainly a slip in a line that is read as written, or "": a blank
// that is a button word far after the line before (the two columns
// swapped), or a blank earlier than one above it (whose line then never
// holds: the last line in the file whose blank has come is the one in force).
std::string slip(const std::string& where, const std::string& field, unsigned long vcount, const ReadSoFar& before) {
    if (vcount != 0 && (vcount & ~kButtonBits) == 0 && vcount >= before.previous + kSwappedGap) {
        const std::string when = before.latestLine == 0 ? "on the first line"
                                                          : std::to_string(vcount - before.previous) +
                                                                " blanks after the line before";
        return where + "blank " + field + " (" + std::to_string(vcount) + ") is a button word, " + when +
               ": are the two columns swapped? (want: vcount buttons [lx ly]; the script runs as written)";
    }
    if (vcount < before.latest) {
        const std::string other = std::to_string(before.latestLine);
        return where + "blank " + std::to_string(vcount) + " comes after line " + other + " of blank " +
               std::to_string(before.latest) + ", so line " + other +
               " never holds (the last line in the file whose blank has come holds: write the lines in blank "
               "order; the script runs as written)";
    }
    return {};
}

// Lines "vcount buttons [lx ly]"; numbers in C notation (0x.. for hex);
// '#' starts a comment anywhere on a line; blank lines are skipped. A line
// that is not understood is named in `error` (the first one) and skipped;
// the first plain slip among the others, in `doubt` when given.
std::vector<ScriptLine> loadScript(const std::string& path, std::string& error, std::string* doubt = nullptr) {
    std::vector<ScriptLine> lines;
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the pad script " + path;
        return lines;
    }
    std::string line;
    int number = 0;
    ReadSoFar soFar;
    while (std::getline(in, line)) {
        ++number;
        line.erase(std::min(line.find('#'), line.size()));
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string f[5];
        int n = 0;
        while (n < 5 && fields >> f[n]) ++n;
        unsigned long vcount = 0, buttons = 0, lx = SCE_CTRL_STICK_REST, ly = SCE_CTRL_STICK_REST;
        bool ok = (n == 2 || n == 4) && parseNumber(f[0], 0xFFFFFFFFul, vcount) &&
                  parseNumber(f[1], 0xFFFFFFFFul, buttons) &&
                  (n == 2 || (parseNumber(f[2], 255, lx) && parseNumber(f[3], 255, ly)));
        if (!ok) {
            if (error.empty())
                error = path + ":" + std::to_string(number) + ": pad line not understood (want: vcount buttons [lx ly])";
            continue;
        }
        if (doubt != nullptr && doubt->empty()) {
            *doubt = slip(path + ":" + std::to_string(number) + ": ", f[0], vcount, soFar);
        }
        soFar.previous = vcount;
        if (vcount >= soFar.latest) {
            soFar.latest = vcount;
            soFar.latestLine = number;
        }
        ScriptLine s;
        s.vcount = unsigned(vcount);
        s.state.buttons = SceUInt32(buttons);
        s.state.lx = SceUInt8(lx);
        s.state.ly = SceUInt8(ly);
        lines.push_back(s);
    }
    return lines;
}

// The state of the last script line whose count has been reached; `ended`
// tells whether no line is left to come.
std::optional<PadState> scriptState(Ctrl& c, bool& ended) {
    const unsigned generation = psp::host::settingsGeneration();
    if (!c.scriptLoaded || generation != c.scriptGeneration) {
        std::string path = psp::host::setting("VANTOR_PAD", "");
        if (!c.scriptLoaded || path != c.scriptPath) {
            c.scriptPath = path;
            std::string error;
            c.script = path.empty() ? std::vector<ScriptLine>() : loadScript(path, error);
            if (!error.empty()) std::fprintf(stderr, "vantor: %s\n", error.c_str());
        }
        c.scriptLoaded = true;
        c.scriptGeneration = generation;
    }
    if (c.scriptPath.empty()) return std::nullopt;
    // Past 2^32 blanks (a long sleep) every line has come.
    const std::uint64_t now = psp::host::blanksSoFar();
    PadState state;
    ended = true;
    for (const ScriptLine& line : c.script) {
        if (line.vcount <= now) {
            state = line.state;
        } else {
            ended = false;
        }
    }
    return state;
}

SceUInt32 timeStamp() {
    using namespace std::chrono;
    return SceUInt32(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// `scriptEnded`, when given, is set when the state read is a VANTOR_PAD
// script's and the script has no line beyond it.
int sample(SceCtrlData* pad, int count, bool* scriptEnded = nullptr) {
    if (!pad) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    if (count < 1 || count > SCE_CTRL_MAX_BUFFERS) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    Ctrl& c = ctrl();
    PadState state;
    int mode;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        mode = c.mode;
        if (c.forced) {
            state = *c.forced;
        } else if (auto s = scriptState(c, ended)) {
            state = *s;
        } else {
            backend::PadInput in;
            if (backend::inputRead(in)) {
                state.buttons = in.buttons;
                state.lx = in.lx;
                state.ly = in.ly;
            }
        }
    }
    if (scriptEnded) *scriptEnded = ended;
    if (mode != SCE_CTRL_MODE_ANALOG) {
        state.lx = SCE_CTRL_STICK_REST;
        state.ly = SCE_CTRL_STICK_REST;
    }
    SceCtrlData data;
    std::memset(&data, 0, sizeof data);
    data.timeStamp = timeStamp();
    data.buttons = state.buttons;
    data.lx = state.lx;
    data.ly = state.ly;
    for (int i = 0; i < count; ++i) pad[i] = data;
    return count;
}

}  // namespace

extern "C" {

int sceCtrlSetSamplingMode(int mode) {
    if (int rc = psp::host::enter("sceCtrlSetSamplingMode", psp::host::hexKey(unsigned(mode)))) return rc;
    if (mode != SCE_CTRL_MODE_DIGITAL && mode != SCE_CTRL_MODE_ANALOG) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    Ctrl& c = ctrl();
    std::lock_guard<std::mutex> lock(c.mutex);
    int previous = c.mode;
    c.mode = mode;
    return previous;
}

int sceCtrlGetSamplingMode(int* mode) {
    if (int rc = psp::host::enter("sceCtrlGetSamplingMode")) return rc;
    if (!mode) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    Ctrl& c = ctrl();
    std::lock_guard<std::mutex> lock(c.mutex);
    *mode = c.mode;
    return 0;
}

int sceCtrlPeekBufferPositive(SceCtrlData* pad, int count) {
    if (int rc = psp::host::enter("sceCtrlPeekBufferPositive")) return rc;
    return sample(pad, count);
}

int sceCtrlReadBufferPositive(SceCtrlData* pad, int count) {
    if (int rc = psp::host::enter("sceCtrlReadBufferPositive")) return rc;
    if (!pad) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    if (count < 1 || count > SCE_CTRL_MAX_BUFFERS) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    sceDisplayWaitVblankStart();
    return sample(pad, count);
}

}  // extern "C"

namespace psp::host {

std::uint32_t padButtons(bool* scriptEnded) {
    SceCtrlData data;
    sample(&data, 1, scriptEnded);
    return data.buttons;
}

bool padDriven() {
    Ctrl& c = ctrl();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.forced) return true;
    }
    return !setting("VANTOR_PAD", "").empty() || backend::videoActiveMode() != "headless";
}

std::string padScriptProblem(std::string* doubt) {
    std::string path = setting("VANTOR_PAD", "");
    if (path.empty()) return {};
    // A missing script is as unreadable as a bad line; a folder is named by
    // the settings check, and a FIFO is read once the run samples the pad.
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return {};
    std::string error;
    loadScript(path, error, doubt);
    return error;
}

}  // namespace psp::host

namespace psp::control {

void setPad(std::uint32_t buttons, int lx, int ly) {
    auto clamp = [](int v) { return SceUInt8(v < 0 ? 0 : v > 255 ? 255 : v); };
    Ctrl& c = ctrl();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.forced = PadState{buttons, clamp(lx), clamp(ly)};
}

void clearPad() {
    Ctrl& c = ctrl();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.forced.reset();
}

int padSamplingMode() {
    Ctrl& c = ctrl();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.mode;
}

}  // namespace psp::control
