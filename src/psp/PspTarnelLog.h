#pragma once

#include <atomic>
#include <mutex>

#include "psp/LockObject.h"

namespace tn {

typedef int LogLevel;

// The engine's one log. A call writes one line: prefix, function name, ": ",
// message and a newline, when its level passes the verbosity.
class PspTarnelLog {
public:
    typedef int LogOutput;
    static const LogOutput OUTPUT_DEFAULT = 1;

    static const unsigned bufferSize = 4096;

    static PspTarnelLog& getInstance();

    virtual ~PspTarnelLog();

    void init();
    void shutdown();

    void log(const char* format, LogOutput output, LogLevel level, const char* file, int line,
             const char* function, const char* prefix, ...)
        __attribute__((format(printf, 2, 9)));

    void setLogVerbosity(LogLevel level);
    LogLevel getLogVerbosity();

    virtual void writeToLog(LogOutput output, const char* text, unsigned int length);

    // Whether the switch word sends the log to standard error now.
    bool reachesStandardError();

    void writeToConsole(const char* text, unsigned int length);
    void writeToKernelTTY(const char* text, unsigned int length);
    void appendToMemStickLog(const char* text, unsigned int length);

    // For tests: forget that the memory-stick file was started this run.
    void resetMemStickLog() { memStickLogStarted = false; }

protected:
    PspTarnelLog();

private:
    PspTarnelLog(const PspTarnelLog&) = delete;
    PspTarnelLog& operator=(const PspTarnelLog&) = delete;

    // Takes the kernel mutex when it exists (between init and shutdown),
    // else a process mutex, so logging outside that window still serialises
    // without going through the kernel mutex's own error lines.
    class Guard {
    public:
        explicit Guard(PspTarnelLog& log);
        ~Guard();

    private:
        PspTarnelLog& log;
        bool kernel;
    };

    std::atomic<LogLevel> verbosity;
    bool memStickLogStarted;
    vantor::PspMutex mutex;
    std::recursive_mutex fallbackMutex;
};

void initLog();
void shutdownLog();
void setLogVerbosity(LogLevel level);
LogLevel getLogVerbosity();
void incrementLogVerbosity();
void decrementLogVerbosity();

// Ends the program at once after a fatal error line.
[[noreturn]] void fatalStop();

}  // namespace tn

// A message logged under the name of the given function.
#define TN_LOG_AS_(function, level, prefix, format, ...)                                      \
    ::tn::PspTarnelLog::getInstance().log(format, ::tn::PspTarnelLog::OUTPUT_DEFAULT, (level), \
                                          __FILE__, __LINE__, function, prefix __VA_OPT__(, ) __VA_ARGS__)
#define TN_LOG_PREFIXED_(level, prefix, format, ...) \
    TN_LOG_AS_(__func__, level, prefix, format __VA_OPT__(, ) __VA_ARGS__)

// A message at the given level.
#define TN_LOG(level, format, ...) TN_LOG_PREFIXED_(level, "", format __VA_OPT__(, ) __VA_ARGS__)
#define TN_LOG_ERROR(format, ...) TN_LOG_PREFIXED_(0, "TARNEL ERROR: ", format __VA_OPT__(, ) __VA_ARGS__)
#define TN_LOG_WARNING(format, ...) TN_LOG_PREFIXED_(0, "TARNEL WARNING: ", format __VA_OPT__(, ) __VA_ARGS__)
#define TN_LOG_FATAL(format, ...)                                                          \
    do {                                                                                   \
        TN_LOG_PREFIXED_(0, "TARNEL FATAL ERROR: ", format __VA_OPT__(, ) __VA_ARGS__);    \
        ::tn::fatalStop();                                                                 \
    } while (0)
