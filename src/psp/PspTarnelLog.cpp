/*
 * Builds log lines and sends them to the sinks chosen by two bits of the system's switch word. A
 * message passes the level test, is formatted in one static buffer under the guard, and goes
 * through writeToLog to the kernel terminal and, if selected, to a file on the memory stick. The
 * free functions at the end forward to the single instance, apart from the one that ends the
 * program.
 */
#include "psp/PspTarnelLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "psp/MemStickManager.h"
#include "sce_kernel.h"

namespace tn {

namespace {

// Set while the log takes or gives back its own kernel mutex: a failure
// line from the mutex wrapper then must not re-enter the log.
thread_local bool t_inLogMutex = false;

}  // namespace

// The choice is kept in a member so that the destructor unlocks the mutex taken here, even if init
// creates the kernel mutex in between.
PspTarnelLog::Guard::Guard(PspTarnelLog& log) : log(log), kernel(log.mutex.getId() > 0)
{
    if (kernel) {
        t_inLogMutex = true;
        log.mutex.lock();
        t_inLogMutex = false;
    } else {
        // Guards nest on one thread, since log holds one while writeToLog and the sinks take their
        // own; this mutex therefore has to be recursive.
        log.fallbackMutex.lock();
    }
}

PspTarnelLog::Guard::~Guard()
{
    if (kernel) {
        t_inLogMutex = true;
        log.mutex.unlock();
        t_inLogMutex = false;
    } else {
        log.fallbackMutex.unlock();
    }
}

PspTarnelLog& PspTarnelLog::getInstance()
{
    // Never destroyed: threads may still log while the process ends.
    static PspTarnelLog* instance = new PspTarnelLog();
    return *instance;
}

PspTarnelLog::PspTarnelLog()
    : verbosity(1), memStickLogStarted(false), mutex("PspTarnelLog mutex", false, false)
{
}

PspTarnelLog::~PspTarnelLog() {}

void PspTarnelLog::init()
{
    mutex.create();
    log("%s", OUTPUT_DEFAULT, 1, __FILE__, __LINE__, "init", "", " -- Beginning of log --\n");
}

void PspTarnelLog::shutdown()
{
    // Written before the release, while the kernel mutex still exists.
    log("%s", OUTPUT_DEFAULT, 1, __FILE__, __LINE__, "shutdown", "", " -- End of log --\n");
    t_inLogMutex = true;
    mutex.release();
    t_inLogMutex = false;
}

void PspTarnelLog::log(const char* format, LogOutput output, LogLevel level, const char* /*file*/,
                       int /*line*/, const char* function, const char* prefix, ...)
{
    // Negative levels pass at any verbosity. With the initial verbosity of 1, level 2 is dropped
    // here before a lock is taken.
    if (level >= 0 && level > verbosity.load(std::memory_order_relaxed)) {
        return;
    }
    if (t_inLogMutex) {
        return;
    }
    Guard guard(*this);

    static char buffer[bufferSize];
    const int limit = static_cast<int>(bufferSize) - 1;

    // snprintf returns the length the text needed, not what fitted, so head can reach limit or
    // exceed it.
    int head = std::snprintf(buffer, static_cast<size_t>(limit), "%s%s: ", prefix ? prefix : "",
                             function ? function : "");
    if (head < 0) {
        head = 0;
        buffer[0] = '\0';
    }

    va_list args;
    va_start(args, prefix);
    int message = -1;
    if (head < limit) {
        // Formatting uses up a va_list, so each pass gets a copy and args stays fresh for the long
        // path.
        va_list copy;
        va_copy(copy, args);
        message = std::vsnprintf(buffer + head, static_cast<size_t>(limit - head), format, copy);
        va_end(copy);
    }

    // The newline replaces the terminating zero, so the write goes by length: head 6 and message
    // 10 put it at index 16 and send 17 bytes. With head 6, the longest message taken here has
    // 4087 characters, as 6 + 4087 + 1 is just below 4095.
    if (message >= 0 && head + message + 1 < limit) {
        buffer[head + message] = '\n';
        writeToLog(output, buffer, static_cast<unsigned>(head + message + 1));
        va_end(args);
        return;
    }

    // Too long for the buffer: head, message and newline in three writes.
    if (head < limit) {
        writeToLog(output, buffer, static_cast<unsigned>(head));
    } else {
        std::string h = std::string(prefix ? prefix : "") + (function ? function : "") + ": ";
        writeToLog(output, h.data(), static_cast<unsigned>(h.size()));
    }
    // Still -1 if the head filled the buffer; a pass without a buffer then measures the message.
    // If formatting itself fails, just the head and the newline go out.
    if (message < 0) {
        va_list copy;
        va_copy(copy, args);
        message = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
    }
    if (message > 0) {
        std::unique_ptr<char[]> text(new char[static_cast<size_t>(message) + 1]);
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(text.get(), static_cast<size_t>(message) + 1, format, copy);
        va_end(copy);
        writeToLog(output, text.get(), static_cast<unsigned>(message));
    }
    va_end(args);
    writeToLog(output, "\n", 1);
}

void PspTarnelLog::setLogVerbosity(LogLevel level)
{
    Guard guard(*this);
    verbosity.store(level, std::memory_order_relaxed);
}

LogLevel PspTarnelLog::getLogVerbosity()
{
    Guard guard(*this);
    return verbosity.load(std::memory_order_relaxed);
}

void PspTarnelLog::writeToLog(LogOutput /*output*/, const char* text, unsigned int length)
{
    Guard guard(*this);
    // 0x80 without 0x40 matches no case, and the text goes nowhere.
    unsigned int sinks = static_cast<unsigned int>(sceKernelGetGPI()) & 0xC0;
    switch (sinks) {
    case 0x00:
        writeToConsole(text, length);
        break;
    case 0x40:
        writeToKernelTTY(text, length);
        break;
    case 0xC0:
        writeToKernelTTY(text, length);
        appendToMemStickLog(text, length);
        break;
    default:
        break;
    }
}

bool PspTarnelLog::reachesStandardError()
{
    unsigned int sinks = static_cast<unsigned int>(sceKernelGetGPI()) & 0xC0;
    return sinks == 0x40 || sinks == 0xC0;
}

void PspTarnelLog::writeToConsole(const char* /*text*/, unsigned int /*length*/)
{
    // No console sink on this platform.
}

void PspTarnelLog::writeToKernelTTY(const char* text, unsigned int length)
{
    Guard guard(*this);
    sceKernelPrintf("%.*s", static_cast<int>(length), text);
}

void PspTarnelLog::appendToMemStickLog(const char* text, unsigned int length)
{
    Guard guard(*this);
    vantor::MemStickManager* manager = vantor::MemStickManager::getInstance();
    static const char* const filename = "ms0:/PSP/GAME/FENWIK/vantor.log";
    try {
        // The flag changes after open, write and close have all succeeded, so until then each
        // attempt opens with the first-time mode.
        int fd = manager->open(filename, memStickLogStarted ? 0x14 : 0x0C);
        try {
            manager->write(fd, const_cast<char*>(text), static_cast<int>(length));
        } catch (const vantor::MemStickManager::MemStickException&) {
            // A failing close is swallowed here so that the write error is the one rethrown below.
            try {
                manager->close(fd);
            } catch (const vantor::MemStickManager::MemStickException&) {
            }
            throw;
        }
        manager->close(fd);
        memStickLogStarted = true;
    } catch (const vantor::MemStickManager::MemStickException&) {
        // The line is dropped for this sink; the next one tries again.
    }
}

void initLog()
{
    PspTarnelLog::getInstance().init();
}

void shutdownLog()
{
    PspTarnelLog::getInstance().shutdown();
}

void setLogVerbosity(LogLevel level)
{
    PspTarnelLog::getInstance().setLogVerbosity(level);
}

LogLevel getLogVerbosity()
{
    return PspTarnelLog::getInstance().getLogVerbosity();
}

void incrementLogVerbosity()
{
    PspTarnelLog& log = PspTarnelLog::getInstance();
    LogLevel level = log.getLogVerbosity();
    // Steps up to 4 at most; a higher value set directly is left alone.
    if (level < 4) {
        log.setLogVerbosity(level + 1);
    }
}

void decrementLogVerbosity()
{
    PspTarnelLog& log = PspTarnelLog::getInstance();
    LogLevel level = log.getLogVerbosity();
    // Stops at 0, where errors and warnings still pass because they are logged at level 0.
    if (level > 0) {
        log.setLogVerbosity(level - 1);
    }
}

void fatalStop()
{
    sceKernelExitGameWithStatus(-1);
    // Keeps the promise not to return should the call above come back; it runs no destructors or
    // exit handlers.
    std::_Exit(255);
}

}  // namespace tn
