// System event lines (VANTOR_EVENTS), one a line, as the events reader hands
// them on (lines over the reader's cap are skipped there, so here too). A
// callback of each kind listens, and each line is checked by what reaches
// them once they run: "exit" the exit callback, "suspend", "standby" and
// "resume" the power callback with their argument, "umd-out" and "umd-in"
// the disc's callback with the disc out or in (and the drive's answer
// after), "ms-out" and "ms-in" the stick's callback with the stick ejected
// or inserted, "gpi <word>" the switch word the number gives (a word that
// is a whole number in C notation, no sign or space, up to 0xFFFFFFFF, as
// VANTOR_GPI takes); any other line is refused and reaches none.
#include <string_view>
#include <vector>

#include "fuzz_env.h"
#include "fuzz_number.h"
#include "sce_io.h"
#include "sce_kernel.h"
#include "sce_power.h"
#include "sce_umd.h"

namespace {

enum Kind { kExit, kPower, kUmd, kStick };
const char* const kKinds[] = {"exit", "power", "disc", "stick"};

struct Heard {
    int kind, arg;
    bool operator==(const Heard&) const = default;
};

std::vector<Heard>& heard() {
    static std::vector<Heard>* h = new std::vector<Heard>;
    return *h;
}

int hear(int, int arg, void* kind) {
    heard().push_back({int(reinterpret_cast<intptr_t>(kind)), arg});
    return 0;
}

// A disc and a stick in their folders, and a callback of each kind.
void listen() {
    for (const char* device : {"disc0", "ms0"}) {
        std::filesystem::create_directories(fuzzenv::temporaryFolder() + "/" + device);
        psp::control::setSetting(device == std::string("disc0") ? "VANTOR_DISC0_DIR" : "VANTOR_MS0_DIR",
                                 fuzzenv::temporaryFolder() + "/" + device);
    }
    auto callback = [](Kind kind) {
        return sceKernelCreateCallback(kKinds[kind], hear, reinterpret_cast<void*>(intptr_t(kind)));
    };
    SceUID stick = callback(kStick);
    if (sceKernelRegisterExitCallback(callback(kExit)) != 0 || scePowerRegisterCallback(0, callback(kPower)) != 0 ||
        sceUmdRegisterUMDCallBack(callback(kUmd)) != 0 ||
        sceIoDevctl("fatms0:", SCE_MS_DEVCTL_REGISTER_CALLBACK, &stick, sizeof stick, nullptr, 0) != 0)
        fuzzenv::fail("the callbacks cannot listen");
    sceKernelCheckCallback();  // the stick that is in
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (listen(), true);
    (void)ready;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.size() > 4096) continue;
        heard().clear();
        const bool taken = psp::control::injectEvent(line) != 0;
        sceKernelCheckCallback();
        std::vector<Heard> want;
        bool known = true;
        if (line == "exit") want = {{kExit, 0}};
        else if (line == "suspend") want = {{kPower, SCE_POWER_CALLBACKARG_SUSPENDING}};
        else if (line == "standby") want = {{kPower, SCE_POWER_CALLBACKARG_STANDINGBY}};
        else if (line == "resume") want = {{kPower, SCE_POWER_CALLBACKARG_RESUMING}};
        else if (line == "umd-out") want = {{kUmd, SCE_UMD_MEDIA_OUT}};
        else if (line == "umd-in") want = {{kUmd, SCE_UMD_MEDIA_IN}};
        else if (line == "ms-out") want = {{kStick, SCE_MS_CB_EJECTED}};
        else if (line == "ms-in") want = {{kStick, SCE_MS_CB_INSERTED}};
        else if (line.compare(0, 4, "gpi ") == 0) {
            // A whole number, nothing after it (a zero byte neither).
            const auto word = fuzzenv::number(std::string_view(line).substr(4));
            known = word && *word <= 0xFFFFFFFFull;
            if (known && sceKernelGetGPI() != SceUInt(*word))
                fuzzenv::fail("'%s' sets the switch word 0x%08x", line.c_str(), unsigned(sceKernelGetGPI()));
        } else {
            known = false;
        }
        if (taken != known) fuzzenv::fail("the line '%.80s' %s", line.c_str(), taken ? "taken" : "refused");
        if (heard() != want) {
            std::string got;
            for (const Heard& h : heard()) got += std::string(" ") + kKinds[h.kind] + " " + std::to_string(h.arg);
            fuzzenv::fail("the line '%.80s' reached the callbacks with:%s", line.c_str(), got.empty() ? " none" : got.c_str());
        }
        if ((line == "umd-out" || line == "umd-in") && sceUmdCheckMedium() != (line == "umd-in"))
            fuzzenv::fail("after '%s' the drive says the disc is %s", line.c_str(), sceUmdCheckMedium() ? "in" : "out");
        if (taken) fuzzenv::reached("an event taken");
        if (!want.empty()) fuzzenv::reached("an event handed to its callback");
    }
    return 0;
}
