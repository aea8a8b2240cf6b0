// The command line: the input's zero-separated words follow the program's
// name. The engine's switches are taken out, every other word follows
// "vantor" in its order, and a second parse of the same words gives the
// same result.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_base.h"
#include "psp/VantorParams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words{"vantor"};
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= text.size() && words.size() < 64;) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    const int argc = static_cast<int>(argv.size());
    VantorParams params;
    parseArgs(argc, argv.data(), params);
    if (params.argc < 1 || params.argc > argc || std::strcmp(params.argv[0], "vantor") != 0) std::abort();
    // The words kept are the input's, in order, and none is a switch.
    static const char* const switches[] = {"--always-check-heap", "--no-console", "--tests", "--use-log-file",
                                           "--append-to-log", "--set-stdout-log-file", "--set-stderr-log-file",
                                           "--rk-logs", "--memory-log", "--mem-log-thread", "--no-finalize",
                                           "--use-host"};
    int at = 1;
    for (int i = 1; i < params.argc; ++i) {
        while (at < argc && argv[at] != params.argv[i]) ++at;
        if (at == argc) std::abort();
        for (const char* s : switches) {
            if (std::strcmp(argv[at], s) == 0) std::abort();
        }
        ++at;
    }
    if (params.argc < argc) fuzzenv::reached("a switch taken out");
    std::vector<char*> kept(params.argv, params.argv + params.argc);
    parseArgs(argc, argv.data(), params);
    if (std::vector<char*>(params.argv, params.argv + params.argc) != kept) std::abort();
    return 0;
}
