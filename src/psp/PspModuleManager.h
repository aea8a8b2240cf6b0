#pragma once

#include <map>

#include "psp/Singleton.h"

namespace vantor {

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

    int getLoadCount(AVModuleID id) const;
    int getNetRefCount() const { return netRefCount; }

private:
    PspModulesManager(const PspModulesManager&) = delete;
    PspModulesManager& operator=(const PspModulesManager&) = delete;

    std::map<int, int> avLoadCounts;
    int netRefCount;
};

}  // namespace vantor
