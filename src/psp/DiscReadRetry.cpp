#include "psp/DiscReadRetry.h"

#include "psp/CallbackHandler.h"
#include "psp/PspUmdManager.h"
#include "sce_kernel.h"
#include "sce_umd.h"

namespace vantor {

namespace {

const unsigned int kRetryDelayMicros = 100000;

bool isDiscPath(const std::string& path)
{
    size_t colon = path.find(':');
    if (colon == std::string::npos)
        return true; // relative to the data folder, which is on the disc
    std::string device = path.substr(0, colon);
    return device == "disc0" || device == "umd0";
}

} // namespace

bool waitToRetryDiscRead(const std::string& path)
{
    if (path.rfind("ms0:/", 0) == 0 || !isDiscPath(path))
        return false;
    if (PspUmdManager::getInstance()->getDataSource() != 1)
        return false;
    if (CallbackHandler::getInstance()->needsReboot())
        return false;
    if ((sceUmdGetDriveStat() & SCE_UMD_READY) != 0)
        return false; // the disc is there: the error is not going away
    sceKernelDelayThread(kRetryDelayMicros);
    return !CallbackHandler::getInstance()->needsReboot();
}

} // namespace vantor
