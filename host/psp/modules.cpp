// System utility modules: a set of loaded ids, each costing a fixed share of
// the free-memory budget (so logged figures are the same at every run).
#include <mutex>
#include <set>

#include "pspcontrol/control.h"
#include "psp/psp_internal.h"
#include "sce_utility.h"

namespace psp::host {
namespace {

constexpr SceSize kFreeBudget = 0x01800000;     // 24 MiB free with no module loaded
constexpr SceSize kModuleCost = 0x00040000;     // 256 KiB per loaded module
constexpr SceSize kFragmentation = 0x00010000;  // largest block = total - 64 KiB

struct Modules {
    std::mutex m;
    std::set<int> loaded;
};

Modules& modules() {
    static Modules* s = new Modules;
    return *s;
}

bool validId(int id) {
    return (id >= 0x100 && id <= 0x1FF) || (id >= 0x200 && id <= 0x2FF) || (id >= 0x300 && id <= 0x3FF) ||
           (id >= 0x400 && id <= 0x4FF) || (id >= 0x500 && id <= 0x5FF);
}

SceSize totalFree() {
    auto& s = modules();
    std::lock_guard g(s.m);
    return kFreeBudget - kModuleCost * static_cast<SceSize>(s.loaded.size());
}

}  // namespace

bool moduleLoaded(int id) {
    auto& s = modules();
    std::lock_guard g(s.m);
    return s.loaded.count(id) != 0;
}

void resetModules() {
    auto& s = modules();
    std::lock_guard g(s.m);
    s.loaded.clear();
}

}  // namespace psp::host

using namespace psp::host;

extern "C" {

int sceUtilityLoadModule(int module) {
    if (int c = enter("sceUtilityLoadModule", hexKey(static_cast<unsigned>(module)))) return c;
    if (!validId(module)) return SCE_UTILITY_ERROR_MODULE_BAD_ID;
    auto& s = modules();
    std::lock_guard g(s.m);
    if (!s.loaded.insert(module).second) return SCE_UTILITY_ERROR_MODULE_LOADED;
    return 0;
}

int sceUtilityUnloadModule(int module) {
    if (int c = enter("sceUtilityUnloadModule", hexKey(static_cast<unsigned>(module)))) return c;
    if (!validId(module)) return SCE_UTILITY_ERROR_MODULE_BAD_ID;
    auto& s = modules();
    std::lock_guard g(s.m);
    if (s.loaded.erase(module) == 0) return SCE_UTILITY_ERROR_MODULE_NOT_LOADED;
    return 0;
}

SceSize sceKernelTotalFreeMemSize(void) {
    enter("sceKernelTotalFreeMemSize");
    return totalFree();
}

SceSize sceKernelMaxFreeMemSize(void) {
    enter("sceKernelMaxFreeMemSize");
    return totalFree() - kFragmentation;
}

}  // extern "C"

std::vector<int> psp::control::loadedModules() {
    auto& s = modules();
    std::lock_guard g(s.m);
    return std::vector<int>(s.loaded.begin(), s.loaded.end());
}
