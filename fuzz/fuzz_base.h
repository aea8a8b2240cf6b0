// What every fuzz target shares: the report of the stages an input
// reaches, and a temporary folder for readers of files.
#pragma once

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>

extern char** environ;

namespace fuzzenv {

// Says that the input being run reached `stage`, a phrase naming the end of
// the reader's work ("a picture decoded"). Run with FUZZ_REACH set, the
// target writes "fuzz reached: <stage>" on its error stream, where it falls
// between libFuzzer's "Running: <file>" and "Executed <file>" lines: run.sh
// runs each seed once and counts the seeds that reach each stage.
inline void reached(const char* stage) {
    static const bool report = std::getenv("FUZZ_REACH") != nullptr;
    if (report) std::fprintf(stderr, "fuzz reached: %s\n", stage);
}

// Silences the engine's log (the switch word 0, as VANTOR_GPI=0 does) for
// targets whose readers log every input: a target checks what its reader
// made, and a log of every input would fill the disk.
inline void quietLog() {
    static const bool done = setenv("VANTOR_GPI", "0", 1) == 0;
    (void)done;
}

// Writes "fuzz: ", `kind`, the formatted text and a newline on the error stream.
inline void say(const char* kind, const char* format, std::va_list args) {
    std::fputs("fuzz: ", stderr);
    std::fputs(kind, stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

// Says, run with FUZZ_REACH, why the input did not reach a stage
// ("fuzz: note: ..."): run.sh shows these lines when too few seeds reach
// a stage.
__attribute__((format(printf, 1, 2))) inline void note(const char* format, ...) {
    static const bool report = std::getenv("FUZZ_REACH") != nullptr;
    if (!report) return;
    std::va_list args;
    va_start(args, format);
    say("note: ", format, args);
    va_end(args);
}

// Ends the process with a message that says what the reader got wrong,
// "fuzz: " and the formatted text on a line of the error stream (run.sh
// shows these lines).
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    say("", format, args);
    va_end(args);
    abort();
}

// What `call` writes on the error stream, kept out of the log: the stream
// is a file in memory meanwhile, read back after. The sanitizers' reports
// go to the log all the same.
template <typename F>
std::string errorsOf(F call) {
    static const int log = [] {
        int fd = ::dup(STDERR_FILENO);
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
        return fd;
    }();
    static const int kept = ::memfd_create("fuzz-errors", MFD_CLOEXEC);
    std::fflush(stderr);
    if (log < 0 || kept < 0 || ::ftruncate(kept, 0) != 0 || ::lseek(kept, 0, SEEK_SET) != 0 ||
        ::dup2(kept, STDERR_FILENO) < 0)
        fail("the error stream cannot be kept");
    call();
    std::fflush(stderr);
    ::dup2(log, STDERR_FILENO);
    std::string text(size_t(::lseek(kept, 0, SEEK_CUR)), '\0');
    if (!text.empty() && ::pread(kept, text.data(), text.size(), 0) != ssize_t(text.size())) text.clear();
    return text;
}

// The process's temporary folder under TMPDIR. It goes at exit and, since
// libFuzzer leaves with _Exit after a crash or a timeout, also through a
// shell that waits on a pipe this process holds open: the pipe closes with
// the process, however it ends, and the shell then removes the folder.
inline const std::string& temporaryFolder() {
    static const std::string* folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantor-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) fail("no temporary folder %s", pattern.c_str());
        int held[2];
        if (pipe2(held, O_CLOEXEC) != 0) fail("no pipe for the temporary folder");
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, held[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_init(&attributes);
        // Its own process group: an interrupt typed at the terminal leaves it to clean up.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::string script = "read -r _; rm -rf -- \"$1\"";
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), script.data(), const_cast<char*>("sh"),
                        pattern.data(), nullptr};
        pid_t pid;
        if (posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ) != 0) fail("no shell to remove %s", pattern.c_str());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(held[0]);  // held[1] stays open until the process ends
        std::atexit([] { std::filesystem::remove_all(*folder); });
        return new std::string(pattern);
    }();
    return *folder;
}

}  // namespace fuzzenv
