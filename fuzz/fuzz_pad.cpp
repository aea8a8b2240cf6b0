// The pad script (VANTOR_PAD): every input is a script read anew (the
// setting alternates between two file names, and the script is read again
// when the name changes), sampled without waiting for a vertical blank.
// The state sampled is the one of the script's last line whose count the
// vertical blank count has reached (buttons 0, sticks at rest before any):
// lines "vcount buttons [lx ly]" of whole numbers in C notation, no sign,
// up to 0xFFFFFFFF (the sticks 255), '#' starting a comment, lines of
// spaces, tabs and returns skipped; the first other line is named in one
// message (kept out of the log) and every such line is skipped.
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "fuzz_env.h"
#include "sce_ctrl.h"
#include "sce_display.h"

namespace {

struct State {
    unsigned long buttons = 0, lx = SCE_CTRL_STICK_REST, ly = SCE_CTRL_STICK_REST;
};

bool number(const std::string& field, unsigned long most, unsigned long& out) {
    if (field.empty() || field[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(field.c_str(), &end, 0);
    return errno == 0 && end == field.c_str() + field.size() && out <= most;
}

// The state the script gives at `vcount`, and the number of its first line not understood (0 for none).
State stateOf(const std::string& script, unsigned vcount, int& bad) {
    State state;
    bad = 0;
    std::istringstream lines(script);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        line.erase(std::min(line.find('#'), line.size()));
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::istringstream words(line);
        std::vector<std::string> f;
        for (std::string w; f.size() < 5 && words >> w;) f.push_back(w);
        unsigned long count = 0;
        State s;
        const bool ok = (f.size() == 2 || f.size() == 4) && ::number(f[0], 0xFFFFFFFFul, count) &&
                        ::number(f[1], 0xFFFFFFFFul, s.buttons) &&
                        (f.size() == 2 || (::number(f[2], 255, s.lx) && ::number(f[3], 255, s.ly)));
        if (!ok) {
            if (!bad) bad = number;
        } else if (count <= vcount) {
            state = s;
        }
    }
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned inputs = [] {
        sceCtrlSetSamplingMode(SCE_CTRL_MODE_ANALOG);
        return 0u;
    }();
    // A blank that comes between the sample and its count leaves the state
    // either line's: the script is read again under the other name until
    // none comes between (a loaded machine may take more than a frame).
    std::string path, said;
    SceCtrlData pad;
    unsigned vcount = 0;
    for (int attempt = 0;; ++attempt) {
        path = fuzzenv::writeHostFile(inputs++ % 2 ? "pad-b.txt" : "pad-a.txt", data, size);
        psp::control::setSetting("VANTOR_PAD", path);
        vcount = sceDisplayGetVcount();
        said = fuzzenv::errorsOf([&] { sceCtrlPeekBufferPositive(&pad, 1); });
        if (sceDisplayGetVcount() == vcount) break;
        if (attempt == 50) return 0;
    }
    int bad = 0;
    const State want = stateOf(std::string(reinterpret_cast<const char*>(data), size), vcount, bad);
    if (pad.buttons != want.buttons || pad.lx != want.lx || pad.ly != want.ly)
        fuzzenv::fail("at vertical blank %u the pad is buttons 0x%x, sticks %d %d; the script gives 0x%lx, %lu %lu",
                      vcount, unsigned(pad.buttons), pad.lx, pad.ly, want.buttons, want.lx, want.ly);
    const std::string message =
        bad ? "vantor: " + path + ":" + std::to_string(bad) + ": pad line not understood (want: vcount buttons [lx ly])\n"
            : std::string();
    if (said != message) fuzzenv::fail("the script's first line not understood is %d; the reader said '%s'", bad, said.c_str());
    // A state other than the pad at rest came from a line of this script.
    if (pad.buttons != 0 || pad.lx != SCE_CTRL_STICK_REST || pad.ly != SCE_CTRL_STICK_REST)
        fuzzenv::reached("a pad state read");
    if (bad) fuzzenv::reached("a line not understood named");
    return 0;
}
