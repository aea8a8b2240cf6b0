// Entry of the vantor program: starts the log, reads the switches, runs the
// engine thread and exits with its status.

#include "psp/PspTarnelLog.h"
#include "psp/PspUmdManager.h"
#include "psp/devswitches.h"
#include "psp/Startup.h"
#include "sce_kernel.h"

int main(int argc, char** argv)
{
    tn::PspTarnelLog::getInstance().init();
    tn::setLogVerbosity(4);
    TN_LOG(1, "Vantor PSP startup...");
    TN_LOG(4, "MAX LOG LEVEL!");

    original_main_argc = argc;
    original_main_argv = argv;

    parseArgs(argc, argv, params);

    vantor::enableMemoryLog(params.memoryLog);
    if (params.useHost) {
        vantor::PspUmdManager::getInstance()->setIoMode(vantor::PspUmdManager::IO_MODE_HOST);
    }

    int status = startVantor(params.memLogThread);

    TN_LOG(1, "Vantor PSP shut down: end of main()");
    TN_LOG(1, "Shutting down log and then calling sceKernelExitGameWithStatus()");
    TN_LOG(1, "TARNEL_EXIT_CODE %d", status);

    tn::PspTarnelLog::getInstance().shutdown();
    sceKernelExitGameWithStatus(status);
}
