/*
 * Loads and unloads the system's audio, video and network modules by reference count and logs how
 * much memory the loading takes. The AV modules have a count each in a map, while the two network
 * modules share one. loadAllModules goes through the same avLoad and netLoad as other callers, so
 * its loads are counted like theirs. When two switch bits are set, it then measures free memory
 * with the network running and prints a heap size derived from it.
 */
#include "psp/PspModuleManager.h"

#include "psp/PspTarnelLog.h"
#include "psp/devswitches.h"
#include "sce_kernel.h"
#include "sce_utility.h"

namespace vantor {

namespace {

struct LoadStep {
    PspModulesManager::AVModuleID id;
    const char* name;
};

// loadAllModules walks these rows from top to bottom, so their order is the load order; the names
// serve its log lines.
const LoadStep kLoadSteps[] = {
    {PspModulesManager::AV_MODULE_AVCODEC, "AV_MODULE_AVCODEC"},
    {PspModulesManager::AV_MODULE_SASCORE, "AV_MODULE_SASCORE"},
    {PspModulesManager::AV_MODULE_LIBATRAC3PLUS, "AV_MODULE_LIBATRAC3PLUS"},
    {PspModulesManager::AV_MODULE_MPEG, "AV_MODULE_MPEG"},
};

// Signed, so that the difference of two readings can go below zero.
int totalFree()
{
    return static_cast<int>(sceKernelTotalFreeMemSize());
}

// The largest single free block, which is smaller than the total when free memory is fragmented.
int maxFree()
{
    return static_cast<int>(sceKernelMaxFreeMemSize());
}

}  // namespace

// The keys entered here are the set of valid ids: the other methods look up with find and never
// insert, so a new module needs an entry here as well.
PspModulesManager::PspModulesManager() : netRefCount(0)
{
    avLoadCounts[AV_MODULE_AVCODEC] = 0;
    avLoadCounts[AV_MODULE_SASCORE] = 0;
    avLoadCounts[AV_MODULE_LIBATRAC3PLUS] = 0;
    avLoadCounts[AV_MODULE_MPEG] = 0;
}

// Gives 0 for a known module that is not loaded and -1 for an id without an entry.
int PspModulesManager::getLoadCount(AVModuleID id) const
{
    auto it = avLoadCounts.find(id);
    return it != avLoadCounts.end() ? it->second : -1;
}

int PspModulesManager::avLoad(AVModuleID id)
{
    auto it = avLoadCounts.find(id);
    if (it == avLoadCounts.end()) {
        // Ends the program, so the iterator is valid from here on.
        TN_LOG_FATAL("Tried to load an invalid AV module !");
    }
    if (it->second > 0) {
        ++it->second;
        TN_LOG(1, "AV Module %d already loaded (this is OK). Now loadCount = %d", static_cast<int>(id), it->second);
        return 0;
    }
    TN_LOG(1, "Loading AV module %d", static_cast<int>(id));
    int result = sceUtilityLoadModule(id);
    if (result < 0) {
        TN_LOG(1, "An error occurred while loading an AV Module (error code = 0x%x).", static_cast<unsigned>(result));
        return -1;
    }
    // Counted after the system call succeeds: a failed load leaves 0, and the next call tries
    // again.
    it->second = 1;
    return 0;
}

int PspModulesManager::avUnload(AVModuleID id)
{
    auto it = avLoadCounts.find(id);
    if (it == avLoadCounts.end()) {
        TN_LOG_WARNING("Tried to unload AV module %d (which isn't loaded)", static_cast<int>(id));
        return -1;
    }
    // A count of 3 becomes 2 and the module stays loaded; the last holder, at 1, goes on to the
    // system call.
    if (it->second >= 2) {
        --it->second;
        TN_LOG(1, "AV Module %d is still needed. Now loadCount = %d", static_cast<int>(id), it->second);
        return 0;
    }
    if (it->second == 0) {
        TN_LOG_WARNING("AV Module %d has already been unloaded !", static_cast<int>(id));
    }
    int result = sceUtilityUnloadModule(id);
    if (result < 0) {
        TN_LOG_WARNING("sceUtilityUnloadModule() failed (err = 0x%X)", static_cast<unsigned>(result));
    } else {
        TN_LOG(1, "Module unloaded correctly.");
    }
    it->second = 0;
    return 0;
}

int PspModulesManager::netLoad()
{
    // Counting comes first, so the caller that brings the count to 1 does the loading and a second
    // one goes to 2 and returns. Both failure paths take the increment back, which lets a later
    // call retry.
    ++netRefCount;
    if (netRefCount != 1) {
        TN_LOG(1, "net modules already loaded (new refcnt = %d)", netRefCount);
        return 0;
    }
    int result = sceUtilityLoadModule(0x100);
    if (result != 0) {
        TN_LOG_WARNING("sceUtilityLoadModule(SCE_UTILITY_MODULE_NET_COMMON) failed. result = 0x%x\n",
                       static_cast<unsigned>(result));
        --netRefCount;
        return -1;
    }
    result = sceUtilityLoadModule(0x101);
    if (result != 0) {
        TN_LOG_WARNING("sceUtilityLoadModule(SCE_UTILITY_MODULE_NET_ADHOC) failed. result = 0x%x\n",
                       static_cast<unsigned>(result));
        // Nothing of a failed load stays behind.
        sceUtilityUnloadModule(0x100);
        --netRefCount;
        return -1;
    }
    TN_LOG(1, "Net modules loaded.");
    return 0;
}

int PspModulesManager::netUnload()
{
    if (netRefCount == 0) {
        TN_LOG_ERROR("network modules already unloaded.");
        return -1;
    }
    --netRefCount;
    if (netRefCount != 0) {
        TN_LOG(1, "net modules still needed (new refcnt = %d)", netRefCount);
        return 0;
    }
    // Reverse of the load order: 0x101 was loaded on top of 0x100.
    int result = sceUtilityUnloadModule(0x101);
    if (result != 0) {
        TN_LOG_WARNING("sceUtilityUnloadModule(SCE_UTILITY_MODULE_NET_ADHOC) failed. result = 0x%x\n",
                       static_cast<unsigned>(result));
        return -1;
    }
    result = sceUtilityUnloadModule(0x100);
    if (result != 0) {
        TN_LOG_WARNING("sceUtilityUnloadModule(SCE_UTILITY_MODULE_NET_COMMON) failed. result = 0x%x\n",
                       static_cast<unsigned>(result));
        return -1;
    }
    TN_LOG(1, "Net modules unloaded.");
    return 0;
}

int PspModulesManager::loadAllModules()
{
    TN_LOG(1, "## Current heap size is: %d", sce_newlib_heap_kb_size);
    TN_LOG(1, "####### Before loading all modules: totalFree=%d maxFree=%d", totalFree(), maxFree());

    for (const LoadStep& step : kLoadSteps) {
        int before = totalFree();
        if (avLoad(step.id) != 0) {
            return -1;
        }
        int after = totalFree();
        // A load that takes memory shows a negative delta: 20000000 before and 19700000 after give
        // -300000.
        TN_LOG(1, "loaded %s: totalFree=%d, delta=%d", step.name, after, after - before);
    }

    int before = totalFree();
    if (netLoad() != 0) {
        return -1;
    }
    int after = totalFree();
    TN_LOG(1, "loaded NET: totalFree=%d, delta=%d", after, after - before);

    TN_LOG(1, "####### With all modules loaded: totalFree=%d maxFree=%d", totalFree(), maxFree());

    // Both bits must be set for the probe; 0x10 or 0x20 alone ends here with success.
    if ((sceKernelGetGPI() & 0x30) != 0x30) {
        return 0;
    }

    // Heap probe: the network and its matching room run for a second.
    if (networkProbe != nullptr) {
        networkProbe->start();
    }
    TN_LOG(1, "Leaving some time to the network modules so that they create all their threads...");
    sceKernelDelayThread(1000000);
    int probeFree = totalFree();
    TN_LOG(1, "####### With all modules loaded AND network started AND matching room: totalFree=%d maxFree=%d",
           probeFree, maxFree());

    // All terms are in KB, hence the division. A heap of 16384 with 4194304 bytes free gives 16384
    // + 4096 - 128 = 20352.
    int ideal = sce_newlib_heap_kb_size + probeFree / 1024 - 128;
    TN_LOG(1, "##");
    TN_LOG(1, "##");
    debugPrintf("## Ideal heap size would be: %d", ideal);
    TN_LOG(1, "##");
    TN_LOG(1, "##");

    if (networkProbe != nullptr) {
        networkProbe->stop();
    }
    TN_LOG(1, "####### With all modules loaded AND network shut down: totalFree=%d maxFree=%d", totalFree(),
           maxFree());
    return 0;
}

}  // namespace vantor
