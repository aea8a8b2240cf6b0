// Memory stick: presence, insert/eject callbacks (registered through sceIoDevctl).
#include <sys/stat.h>

#include <algorithm>

#include "psp/psp_internal.h"
#include "sce_io.h"

namespace psp::host {
namespace {

// Keeps one process-wide record of a simulated eject and of the callback ids to tell about it. The
// stick counts as present when it is not ejected and its host folder exists. Changes go to the
// registered ids through deliver, and a newly registered id hears at once of a stick already in.
struct Stick {
    bool ejected = false;
    std::vector<SceUID> callbacks;
};

Stick& stick() {  // kernel lock
    static Stick* s = new Stick;
    return *s;
}

}  // namespace

bool stickPresent() {
    if (stick().ejected) return false;
    std::string dir = folderSetting("VANTOR_MS0_DIR", "./ms0");
    struct stat st;
    return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The flag is set first because stickPresent reads it: inserting with no host folder still reports
// SCE_MS_CB_EJECTED.
void stickSetPresent(bool in, std::uint64_t ticket) {
    stick().ejected = !in;
    deliver(stick().callbacks, in && stickPresent() ? SCE_MS_CB_INSERTED : SCE_MS_CB_EJECTED, ticket);
}

std::vector<SceUID> stickCallbacks() { return stick().callbacks; }

int stickRegister(SceUID cbid) {
    {
        std::lock_guard g(kernelMutex());
        if (!findCallback(cbid)) return SCE_KERNEL_ERROR_UNKNOWN_CBID;
        auto& cbs = stick().callbacks;
        // A repeated registration succeeds without a second entry or another inserted event.
        if (std::find(cbs.begin(), cbs.end(), cbid) != cbs.end()) return 0;
        cbs.push_back(cbid);
        // The driver reports a stick that is already in.
        if (stickPresent()) deliver({cbid}, SCE_MS_CB_INSERTED, 0);
        kernelNotify();
    }
    return 0;
}

int stickUnregister(SceUID cbid) {
    std::lock_guard g(kernelMutex());
    auto& cbs = stick().callbacks;
    auto it = std::find(cbs.begin(), cbs.end(), cbid);
    if (it == cbs.end()) return SCE_KERNEL_ERROR_UNKNOWN_CBID;
    cbs.erase(it);
    return 0;
}

void resetStick() {
    std::lock_guard g(kernelMutex());
    stick().ejected = false;
}

}  // namespace psp::host
