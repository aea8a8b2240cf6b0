// Disc drive: a state word under the kernel lock, disc callbacks, waits.
#include <sys/stat.h>

#include <algorithm>

#include "pspcontrol/control.h"
#include "psp/psp_internal.h"
#include "sce_umd.h"

namespace psp::host {
namespace {

// Works out the disc drive's state afresh on each request from three facts: whether an event took
// the disc out, whether the disc folder exists, and whether the drive was activated. The calls
// that activate or deactivate it change Drive under kernelMutex(), then deliver the new state to
// the registered callbacks and wake the waiters, in that order. Waits test the state bits and a
// generation counter, which a cancel or a reset raises to end them.
struct Drive {
    bool ejected = false;    // taken out by an event
    bool activated = false;
    unsigned cancelGeneration = 0;
    std::vector<SceUID> callbacks;
};

Drive& drive() {  // kernel lock
    static Drive* d = new Drive;
    return *d;
}

// An empty path counts as no folder. stat follows links, so a link to a directory is accepted.
bool folderIsDir(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Looks at the file system on each call, so making or removing the folder changes the answer
// without any event.
bool present() {
    return !drive().ejected && folderIsDir(folderSetting("VANTOR_DISC0_DIR", "./disc0"));
}

// Sends the state as it is now, so the change to Drive must come first.
void notify() {  // kernel lock
    deliver(drive().callbacks, static_cast<int>(umdState()), 0);
}

// Ends when at least one of the requested bits is set, which is why a stat of zero, which could
// never match, is refused.
int waitStat(int stat, SceUInt* timeout, bool cb, const char* fn) {
    if (int c = enter(fn, hexKey(static_cast<unsigned>(stat)))) return c;
    if (stat == 0) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    Deadline dl(timeout);
    KLock lock(kernelMutex());
    currentThreadLocked();
    // Remembered before waiting: if it is 4 here, a cancel makes it 5 and the wait ends. A cancel
    // made earlier has no effect on this wait.
    unsigned gen = drive().cancelGeneration;
    int r = kernelWait(lock, dl, cb, [&] {
        return drive().cancelGeneration != gen || (umdState() & static_cast<unsigned>(stat)) != 0;
    });
    if (r < 0) return r;
    // Checked before success, so a cancel wins even if the wanted bit was set as well.
    if (drive().cancelGeneration != gen) return SCE_KERNEL_ERROR_WAIT_CANCEL;
    return 0;
}

}  // namespace

// A missing disc hides the activation without clearing it: once the disc is back, the state is
// ready again with no new sceUmdActivate. Callers hold the kernel mutex.
unsigned umdState() {
    if (!present()) return SCE_UMD_MEDIA_OUT;
    if (!drive().activated) return SCE_UMD_MEDIA_IN;
    return SCE_UMD_MEDIA_IN | SCE_UMD_INITED | SCE_UMD_READY;
}

std::vector<SceUID> umdCallbacks() { return drive().callbacks; }

void umdSetPresent(bool in, std::uint64_t ticket) {
    auto& d = drive();
    d.ejected = !in;
    // An insert without a disc folder still leaves no disc, so the callbacks are told MEDIA_OUT.
    if (!in || !present()) {
        deliver(d.callbacks, SCE_UMD_MEDIA_OUT, ticket);
        return;
    }
    deliver(d.callbacks, SCE_UMD_MEDIA_IN, ticket);
    // A drive that was active before gets a second delivery with the full state, on the same
    // ticket as the first.
    if (d.activated) deliver(d.callbacks, static_cast<int>(umdState()), ticket);
}

// A missing disc is reported ahead of a drive that is merely not activated.
int discAccess() {
    std::lock_guard g(kernelMutex());
    unsigned s = umdState();
    if (s & SCE_UMD_MEDIA_OUT) return SCE_UMD_ERROR_NO_DISC;
    if (!(s & SCE_UMD_READY)) return SCE_UMD_ERROR_NOT_READY;
    return 0;
}

void resetUmd() {
    {
        std::lock_guard g(kernelMutex());
        auto& d = drive();
        d.ejected = false;
        d.activated = false;
        // Ends waits in progress with WAIT_CANCEL, as sceUmdCancelWaitDriveStat does.
        ++d.cancelGeneration;
        kernelNotify();
    }
}

}  // namespace psp::host

using namespace psp::host;

namespace {
// Compares the whole name, colon included, so "disc0" is refused.
bool isDiscDrive(const char* drive) {
    return drive && (std::string_view(drive) == "disc0:" || std::string_view(drive) == "umd0:");
}
}  // namespace

extern "C" {

int sceUmdCheckMedium(void) {
    if (int c = enter("sceUmdCheckMedium")) return c;
    std::lock_guard g(kernelMutex());
    return present() ? 1 : 0;
}

int sceUmdActivate(int mode, const char* driveName) {
    if (int c = enter("sceUmdActivate", driveName ? driveName : "")) return c;
    if (mode != SCE_UMD_MODE_POWERON && mode != SCE_UMD_MODE_POWERCUR) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    if (!isDiscDrive(driveName)) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    {
        std::lock_guard g(kernelMutex());
        if (!present()) return SCE_UMD_ERROR_NO_DISC;
        // Activating twice succeeds but sends no second callback.
        if (drive().activated) return 0;
        drive().activated = true;
        notify();
        kernelNotify();
    }
    return 0;
}

// Unlike activation this needs no disc, so a drive whose disc was taken out can still be
// deactivated.
int sceUmdDeactivate(int mode, const char* driveName) {
    if (int c = enter("sceUmdDeactivate", driveName ? driveName : "")) return c;
    if (mode != SCE_UMD_MODE_POWERON && mode != SCE_UMD_MODE_POWERCUR) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    if (!isDiscDrive(driveName)) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    {
        std::lock_guard g(kernelMutex());
        if (!drive().activated) return 0;
        drive().activated = false;
        notify();
        kernelNotify();
    }
    return 0;
}

int sceUmdWaitDriveStat(int stat) { return waitStat(stat, nullptr, false, "sceUmdWaitDriveStat"); }

// A timeout of zero becomes a null pointer, the same as the call without a timer.
int sceUmdWaitDriveStatWithTimer(int stat, SceUInt timeout) {
    return waitStat(stat, timeout ? &timeout : nullptr, false, "sceUmdWaitDriveStatWithTimer");
}

int sceUmdWaitDriveStatCB(int stat, SceUInt timeout) {
    return waitStat(stat, timeout ? &timeout : nullptr, true, "sceUmdWaitDriveStatCB");
}

int sceUmdGetDriveStat(void) {
    if (int c = enter("sceUmdGetDriveStat")) return c;
    std::lock_guard g(kernelMutex());
    return static_cast<int>(umdState());
}

int sceUmdCancelWaitDriveStat(void) {
    if (int c = enter("sceUmdCancelWaitDriveStat")) return c;
    {
        std::lock_guard g(kernelMutex());
        ++drive().cancelGeneration;
        kernelNotify();
    }
    return 0;
}

int sceUmdRegisterUMDCallBack(SceUID cbid) {
    if (int c = enter("sceUmdRegisterUMDCallBack", hexKey(cbid))) return c;
    std::lock_guard g(kernelMutex());
    if (!findCallback(cbid)) return SCE_KERNEL_ERROR_UNKNOWN_CBID;
    auto& cbs = drive().callbacks;
    // Registering an id twice keeps one entry, so a change reaches it once.
    if (std::find(cbs.begin(), cbs.end(), cbid) == cbs.end()) cbs.push_back(cbid);
    return 0;
}

// Looks only in the drive's own list, so an id can be removed even when findCallback no longer
// knows it.
int sceUmdUnRegisterUMDCallBack(SceUID cbid) {
    if (int c = enter("sceUmdUnRegisterUMDCallBack", hexKey(cbid))) return c;
    std::lock_guard g(kernelMutex());
    auto& cbs = drive().callbacks;
    auto it = std::find(cbs.begin(), cbs.end(), cbid);
    if (it == cbs.end()) return SCE_KERNEL_ERROR_UNKNOWN_CBID;
    cbs.erase(it);
    return 0;
}

}  // extern "C"

unsigned psp::control::umdDriveState() {
    std::lock_guard g(kernelMutex());
    return umdState();
}
