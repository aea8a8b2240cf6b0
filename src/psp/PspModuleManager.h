#pragma once

#include <map>

#include "psp/Singleton.h"

namespace vantor {

// What the heap probe runs for a second on top of the loaded modules: the
// network and its matching room. Installed by the start-up; without one the
// probe measures the modules alone.
struct NetworkProbe {
    void (*start)();
    void (*stop)();
};

// Loads and unloads the system's audio, video and network modules with
// reference counts, so that each user asks for what it needs.
class PspModulesManager : public tn::util::Singleton<PspModulesManager> {
public:
    enum AVModuleID {
        AV_MODULE_AVCODEC = 0x300,
        AV_MODULE_SASCORE = 0x301,
        AV_MODULE_LIBATRAC3PLUS = 0x302,
        AV_MODULE_MPEG = 0x303,
    };

    PspModulesManager();

    int avLoad(AVModuleID id);
    int avUnload(AVModuleID id);
    int netLoad();
    int netUnload();
    int loadAllModules();
    void setNetworkProbe(const NetworkProbe* probe) { networkProbe = probe; }

    int getLoadCount(AVModuleID id) const;
    int getNetRefCount() const { return netRefCount; }

private:
    PspModulesManager(const PspModulesManager&) = delete;
    PspModulesManager& operator=(const PspModulesManager&) = delete;

    std::map<int, int> avLoadCounts;
    int netRefCount;
    const NetworkProbe* networkProbe = nullptr;
};

}  // namespace vantor
