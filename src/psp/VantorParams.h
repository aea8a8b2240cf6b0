#pragma once

// The engine's command-line switches. Owns the argv array (not the strings).
class VantorParams {
public:
    VantorParams() : argc(0), argv(nullptr) {}
    virtual ~VantorParams() { delete[] argv; }

    VantorParams(const VantorParams&) = delete;
    VantorParams& operator=(const VantorParams&) = delete;

    bool console = false;
    bool tests = false;
    bool alwaysCheckHeap = false;
    bool useLogFile = false;
    bool appendToLog = false;
    bool rkLogs = false;
    bool memoryLog = false;
    bool memLogThread = false;
    bool finalize = false;
    bool useHost = false;
    int argc;
    char** argv;
    char* stdoutLog = nullptr;
    char* stderrLog = nullptr;
};

// Fills params from the arguments: engine switches are taken out, the other
// arguments follow "vantor" in argv in their order. Always 0.
int parseArgs(int argc, char** argv, VantorParams& params);

void printVantorHelp();
