// The command line: the input's zero-separated words follow the program's
// name. Each of the engine's switches sets what it names ("--set-stdout-
// log-file" and "--set-stderr-log-file" take the next word as the file),
// every other word follows "vantor" in its order, and a second parse of
// the same words gives the same result.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_base.h"
#include "psp/VantorParams.h"

namespace {

// The parse the words ask for, made here.
struct Want {
    // These defaults are what a command line without switches must give. console and finalize
    // start true and can only be cleared, the other flags can only be set.
    bool console = true, tests = false, alwaysCheckHeap = false, useLogFile = false, appendToLog = false;
    bool rkLogs = false, memoryLog = false, memLogThread = false, finalize = true, useHost = false;
    // Both names point at words of argv, not at copies, and stay null when no switch names a file.
    char* stdoutLog = nullptr;
    char* stderrLog = nullptr;
    std::vector<char*> kept;
};

Want wanted(int argc, char** argv) {
    Want w;
    // A null stands in for the name so that indices match p.argv. check() compares word 0 by its
    // text and starts its loop at 1, so the null is not read.
    w.kept.push_back(nullptr);  // the program's name
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Only a whole word counts as a switch: "--tests=1" is kept. A log-file switch takes the
        // next word even if that is a switch itself, so "--set-stdout-log-file --tests" names the
        // file "--tests" and leaves tests false. As the last word it changes no name and is not
        // kept either.
        if (a == "--always-check-heap") w.alwaysCheckHeap = true;
        else if (a == "--no-console") w.console = false;
        else if (a == "--tests") w.tests = true;
        else if (a == "--use-log-file") w.useLogFile = true;
        else if (a == "--append-to-log") w.useLogFile = w.appendToLog = true;
        else if (a == "--set-stdout-log-file") w.stdoutLog = i + 1 < argc ? argv[++i] : w.stdoutLog;
        else if (a == "--set-stderr-log-file") w.stderrLog = i + 1 < argc ? argv[++i] : w.stderrLog;
        else if (a == "--rk-logs") w.rkLogs = true;
        else if (a == "--memory-log") w.memoryLog = true;
        else if (a == "--mem-log-thread") w.memLogThread = true;
        else if (a == "--no-finalize") w.finalize = false;
        else if (a == "--use-host") w.useHost = true;
        else w.kept.push_back(argv[i]);
    }
    return w;
}

void check(const VantorParams& p, const Want& w) {
    const struct {
        const char* name;
        bool got, want;
    } flags[] = {{"console", p.console, w.console},
                 {"tests", p.tests, w.tests},
                 {"alwaysCheckHeap", p.alwaysCheckHeap, w.alwaysCheckHeap},
                 {"useLogFile", p.useLogFile, w.useLogFile},
                 {"appendToLog", p.appendToLog, w.appendToLog},
                 {"rkLogs", p.rkLogs, w.rkLogs},
                 {"memoryLog", p.memoryLog, w.memoryLog},
                 {"memLogThread", p.memLogThread, w.memLogThread},
                 {"finalize", p.finalize, w.finalize},
                 {"useHost", p.useHost, w.useHost}};
    for (const auto& f : flags) {
        if (f.got != f.want) fuzzenv::fail("%s is %d, the words ask for %d", f.name, f.got, f.want);
    }
    // Addresses are compared, not text: the parser has to hand out the very words of argv.
    if (p.stdoutLog != w.stdoutLog || p.stderrLog != w.stderrLog)
        fuzzenv::fail("the log files are '%s' and '%s', the words name '%s' and '%s'", p.stdoutLog ? p.stdoutLog : "",
                      p.stderrLog ? p.stderrLog : "", w.stdoutLog ? w.stdoutLog : "", w.stderrLog ? w.stderrLog : "");
    // The count is tested first. kept holds at least the name, so a matching count means p.argv[0]
    // is there to compare.
    if (p.argc != int(w.kept.size()) || std::strcmp(p.argv[0], "vantor") != 0)
        fuzzenv::fail("%d words kept (the first '%s'), the words leave %zu after 'vantor'", p.argc,
                      p.argc > 0 ? p.argv[0] : "", w.kept.size() - 1);
    for (int i = 1; i < p.argc; ++i) {
        // Comparing addresses also tells equal words apart, so two of them swapped would fail.
        if (p.argv[i] != w.kept[size_t(i)])
            fuzzenv::fail("word %d kept is '%s', not '%s'", i, p.argv[i], w.kept[size_t(i)]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words{"vantor"};
    std::string text(reinterpret_cast<const char*>(data), size);
    // The `<=` lets an empty last word through: the bytes "a", 0 give "a" and "", and an empty
    // input gives one empty word. The name counts towards the 64, leaving 63 for the input.
    for (size_t start = 0; start <= text.size() && words.size() < 64;) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    // The pointers are taken once words is full, since a push_back that reallocates would leave
    // them dangling.
    for (std::string& w : words) argv.push_back(w.data());
    const int argc = static_cast<int>(argv.size());
    // Worked out before the parser gets the array, which it receives as writable.
    const Want want = wanted(argc, argv.data());
    VantorParams params;
    parseArgs(argc, argv.data(), params);
    check(params, want);
    if (params.argc < argc) fuzzenv::reached("a switch taken out");
    if (params.stdoutLog || params.stderrLog) fuzzenv::reached("a log file named");
    // params is deliberately not reset, so a flag or kept word carried over from the first parse
    // would show.
    parseArgs(argc, argv.data(), params);
    check(params, want);
    return 0;
}
