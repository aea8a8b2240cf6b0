// Packs files into a ".fat" container.
//
//   vantor-fatmake [-C DIR] OUTPUT FILE...
//
// Member names are the FILE arguments as given, read relative to DIR (default:
// the current folder); "data/" + name is where the engine publishes them.
#include "FatFile.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

static const char kUsage[] =
    "usage: vantor-fatmake [-C DIR] OUTPUT FILE...\n"
    "Packs the files into the \".fat\" container OUTPUT; member names are the FILE\n"
    "arguments as given, read relative to DIR (default: the current folder).\n";

static int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

int main(int argc, char** argv)
{
    // Help that was asked for goes to stdout with status 0; a wrong call gets the same text on
    // stderr with status 2.
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    int i = 1;
    const char* dir = nullptr;
    if (i + 1 < argc && std::strcmp(argv[i], "-C") == 0) {
        dir = argv[i + 1];
        i += 2;
    }
    if (i >= argc)
        return usage();

    std::string output = argv[i++];
    if (output.empty())
        return usage();
    // Made absolute before the chdir below, or a relative OUTPUT would land in DIR. Started in
    // /work with "-C data out.fat", the container is /work/out.fat.
    if (output[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd)) == nullptr) {
            std::perror("vantor-fatmake: getcwd");
            return 1;
        }
        output = std::string(cwd) + "/" + output;
    }
    if (dir != nullptr && chdir(dir) != 0) {
        std::fprintf(stderr, "vantor-fatmake: cannot enter '%s'\n", dir);
        return 1;
    }

    fatFileMaker::FatFile fat;
    if (fat.open(output.c_str(), fatFileMaker::FatFile::OPEN_CREATE) != 0) {
        std::fprintf(stderr, "vantor-fatmake: cannot create '%s'\n", output.c_str());
        return 1;
    }
    for (; i < argc; ++i) {
        // The comparison is >= because one byte of NAME_SIZE goes to the terminating zero.
        if (std::strlen(argv[i]) >= fatFileMaker::FatFile::NAME_SIZE) {
            std::fprintf(stderr, "vantor-fatmake: name too long: '%s'\n", argv[i]);
            fat.close();
            unlink(output.c_str());
            return 1;
        }
        // A repeated name is only reported: the member added first stays, and the exit status is
        // not affected.
        if (fat.findFile(argv[i]) >= 0) {
            std::fprintf(stderr, "vantor-fatmake: '%s' given twice\n", argv[i]);
            continue;
        }
        // Anything but 1 is a failure. The container is closed and then deleted, so a build never
        // finds a partial one.
        if (fat.addFile(argv[i]) != 1) {
            std::fprintf(stderr, "vantor-fatmake: cannot add '%s'\n", argv[i]);
            fat.close();
            unlink(output.c_str());
            return 1;
        }
    }
    // Closing can fail too, so success is reported only after it.
    if (!fat.close()) {
        std::fprintf(stderr, "vantor-fatmake: failed to write '%s'\n", output.c_str());
        unlink(output.c_str());
        return 1;
    }
    return 0;
}
