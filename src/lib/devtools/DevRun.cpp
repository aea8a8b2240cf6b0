#include "lib/devtools/DevRun.h"

#include <Python.h>

#include <cstdio>

#include "lib/PythonHost.h"
#include "psp/PspTarnelLog.h"
#include "psp/VantorParams.h"
#include "psp_host.h"

namespace vantor {

void runPythonFile(const char* path)
{
    // The path is a console path (relative to the working directory or on a
    // device); the interpreter reads the host file behind it.
    char hostPath[4096];
    FILE* file = nullptr;
    if (pspHostRealPath(path, hostPath, sizeof(hostPath)) >= 0) {
        file = std::fopen(hostPath, "rb");
    }
    if (file == nullptr) {
        TN_LOG_ERROR("fopen() failed!");
        return;
    }
    TN_LOG(1, "Executing: %s", path);
    PyRun_SimpleFile(file, path);
    std::fclose(file);
}

int runVantor(int argc, char** argv)
{
    TN_LOG(1, "argc=%d", argc);
    for (int i = 0; i < argc; ++i) {
        TN_LOG(1, "argv[%d]=%s", i, argv[i]);
    }
    VantorParams runParams;
    parseArgs(argc, argv, runParams);
    int exitCode = 0;
    if (!runParams.tests) {
        exitCode = vantor_main(argc, argv);
    }
    TN_LOG(1, "runVantor() exit code: %d", exitCode);
    return exitCode;
}

} // namespace vantor
