/*
 * Turns the command line into the fields of VantorParams and prints the help for the switches.
 * parseArgs first resets the fields, then walks the arguments once, setting a field for each
 * switch it knows and copying the rest into a new argv that starts with a fixed program name.
 */
#include "psp/VantorParams.h"

#include <cstring>

#include "psp/PspTarnelLog.h"

int parseArgs(int argc, char** argv, VantorParams& params)
{
    static char vantorName[] = "vantor";

    // All fields are reset, so the same object can be parsed into again. The defaults differ from
    // the constructor's: console and finalize start true here.
    params.console = true;
    params.tests = false;
    params.alwaysCheckHeap = false;
    params.useLogFile = false;
    params.argc = 1;
    // Only the array is freed, not its strings. The argv passed in must not be params.argv itself,
    // since it is read after this.
    delete[] params.argv;
    // Sized for the case where no argument is a switch: the name plus argc - 1 others. An argc of
    // 0 still leaves a slot for the name.
    params.argv = new char*[argc > 1 ? argc : 1];
    params.finalize = true;
    params.stdoutLog = nullptr;
    params.stderrLog = nullptr;
    params.appendToLog = false;
    params.rkLogs = false;
    params.memoryLog = false;
    params.memLogThread = false;
    params.useHost = false;

    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--always-check-heap") == 0) {
            params.alwaysCheckHeap = true;
        } else if (std::strcmp(a, "--no-console") == 0) {
            params.console = false;
        } else if (std::strcmp(a, "--tests") == 0) {
            params.tests = true;
        } else if (std::strcmp(a, "--use-log-file") == 0) {
            params.useLogFile = true;
        } else if (std::strcmp(a, "--append-to-log") == 0) {
            // Appending implies logging to a file, so this switch works without --use-log-file.
            params.useLogFile = true;
            params.appendToLog = true;
        } else if (std::strcmp(a, "--set-stdout-log-file") == 0) {
            // The value is consumed by ++i, even if it looks like a switch. As the last argument
            // the switch has no value and the pointer stays null. The pointer refers to the
            // caller's string, which must outlive params.
            if (i + 1 < argc) {
                params.stdoutLog = argv[++i];
            }
        } else if (std::strcmp(a, "--set-stderr-log-file") == 0) {
            if (i + 1 < argc) {
                params.stderrLog = argv[++i];
            }
        } else if (std::strcmp(a, "--rk-logs") == 0) {
            params.rkLogs = true;
        } else if (std::strcmp(a, "--memory-log") == 0) {
            params.memoryLog = true;
        } else if (std::strcmp(a, "--mem-log-thread") == 0) {
            params.memLogThread = true;
        } else if (std::strcmp(a, "--no-finalize") == 0) {
            params.finalize = false;
        } else if (std::strcmp(a, "--use-host") == 0) {
            params.useHost = true;
        } else {
            // For "prog --tests a --rk-logs b" the result is argv {"vantor", "a", "b"} with argc
            // 3.
            params.argv[params.argc++] = argv[i];
        }
    }
    params.argv[0] = vantorName;
    return 0;
}

void printVantorHelp()
{
    // Written through the log, like everything the C library's standard
    // output carries.
    static const char text[] =
        "Options handled by the C++ core are:\n"
        "\n"
        "Platform independant:\n"
        " --rk-logs                      : Enable RK logs (disabled by default).\n"
        " --no-finalize                  : Disable execution of 'finalize' python script.\n"
        "\n"
        "Win32 specific:\n"
        " --no-console                   : Run without console.\n"
        " --use-log-file                 : Redirect all standard output & error to log files\n"
        "                                  (defaults to vantor.log and vantor_err.log)\n"
        " --append-to-log                : Append all standard output & error to log files\n"
        " --set-stdout-log-file LogFile  : sets the logfile to Log instead of vantor.log\n"
        " --set-stderr-log-file LogFile  : sets the logfile to Log instead of vantor_err.log\n"
        " --always-check-heap            : Check heap at every malloc()/free()/new/delete."
        "                                  Only valid for debug build.\n"
        "\n"
        "PSP specific:\n"
        " --memory-log                   : Enable memory log.\n"
        " --mem-log-thread               : Enable memory log thread.\n"
        " --use-host                     : Use host (by default DVD is used when available).\n\n";
    // sizeof counts the terminating null, which must not reach the log.
    tn::PspTarnelLog::getInstance().writeToLog(tn::PspTarnelLog::OUTPUT_DEFAULT, text, sizeof(text) - 1);
}
