/*
 * Runs a blocking text menu on the development console: it prints the choices, reads one key, runs
 * the matching action and starts again. The constructor fills one map from key to action and
 * label, and run() uses that map both to print the menu and to dispatch through a member function
 * pointer. Actions take no arguments and return nothing, so they report through the log. The quit
 * flag leads back to the loop: it is tested between actions, so a long action must finish before
 * the menu answers again.
 */
#include "psp/devtools/InteractiveMenu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psp/LibcBridge.h"
#include "psp/PspTarnelLog.h"
#include "psp/PspUmdManager.h"
#include "psp/Utils.h"
#include "lib/devtools/DevRun.h"
#include "psp/devswitches.h"
#include "psp/qdio.h"
#include "sce_io.h"
#include "sce_power.h"

// __VA_OPT__ drops the comma when no arguments follow, so a call with a bare format string still
// expands to valid code.
#define MENU_LOG(format, ...) TN_LOG(1, format __VA_OPT__(, ) __VA_ARGS__)

namespace vantor {

namespace {

// Writable arrays rather than string literals, because an argv-style char* may not point at a
// literal in C++.
char kArgVantor[] = "vantor";
char kArgTests[] = "--tests";
char kArgMainModule[] = "--main-module";
char kArgPyTest[] = "psp_pytest";
char kArgMainFunction[] = "--main-function";
char kArgMain[] = "main";

// None of these arrays ends in a null pointer; the length is passed to runVantor() separately.
char* kRunArgs[] = {kArgVantor};
char* kTestArgs[] = {kArgVantor, kArgTests};
char* kPyTestArgs[] = {kArgVantor, kArgMainModule, kArgPyTest, kArgMainFunction, kArgMain};

// The block of "a": never freed, on purpose, but still reachable.
void* keptBlock = nullptr;

// %X expects an unsigned int, so a pointer that is wider than that must be cut down before it is
// logged.
unsigned low32(const void* address) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)); }

// Reads exactly 8 bytes from the pointer. %X does not pad, so the byte 5 prints as "5" and not
// "05".
void logBytes(const unsigned char* bytes)
{
    for (int i = 0; i < 8; ++i) {
        MENU_LOG("%X ", bytes[i]);
    }
    MENU_LOG(" ");
}

}  // namespace

InteractiveMenu* InteractiveMenu::getInstance()
{
    // Built on the first call and kept until the program ends; callers must not delete the
    // returned pointer.
    static InteractiveMenuImpl menu;
    return &menu;
}

InteractiveMenuImpl::InteractiveMenuImpl() : quit(false)
{
    // The map sorts by key, so the menu prints in byte order (space, +, -, digits, letters) and
    // not in the order below. A new key must be one character long, since run() looks up
    // one-character strings.
    table[" "] = {&InteractiveMenuImpl::doRunKorvale, "<SPACE>. Run korvale"};
    table["1"] = {&InteractiveMenuImpl::doIoTest, "1. Basic IO test (read host0:dummy.txt)"};
    table["2"] = {&InteractiveMenuImpl::doPspTest, "2. Run psptest.py"};
    table["3"] = {&InteractiveMenuImpl::doPythonRegression, "3. Run Python's regression test suite"};
    table["4"] = {&InteractiveMenuImpl::doNativeTests, "4. Run vantor native tests"};
    table["5"] = {&InteractiveMenuImpl::doPythonTests, "5. Run vantor python tests\n"};
    table["6"] = {&InteractiveMenuImpl::doReloadModules, "6. Reload all .py modules\n"};
    table["m"] = {&InteractiveMenuImpl::doToggleMemLog, "m. toggle memory log\n"};
    table["+"] = {&InteractiveMenuImpl::doIncVerbosity, "+. increment log verbosity level"};
    table["-"] = {&InteractiveMenuImpl::doDecVerbosity, "-. decrement log verbosity level\n"};
    table["a"] = {&InteractiveMenuImpl::doMalloc, "a. malloc(5000)"};
    table["b"] = {&InteractiveMenuImpl::doStressTest1, "b. malloc stress test 1"};
    table["c"] = {&InteractiveMenuImpl::doStressTest2, "c. malloc stress test 2"};
    table["d"] = {&InteractiveMenuImpl::doBadAlign, "d. bad align test (crash the PSP)"};
    table["e"] = {&InteractiveMenuImpl::doTestStat, "e. test stat()"};
    table["f"] = {&InteractiveMenuImpl::doChdir, "f. redo sceIoChdir()"};
    table["g"] = {&InteractiveMenuImpl::doListFileDesc, "g. list open file descriptors"};
    table["h"] = {&InteractiveMenuImpl::doCloseFileDesc, "h. close open file descriptors (!)"};
    table["i"] = {&InteractiveMenuImpl::doOpenSomeFileDesc, "i. open some file descriptor (and don't close it)"};
    table["j"] = {&InteractiveMenuImpl::doToggleCacheUse, "j. toggle cache use in libc."};
    table["x"] = {&InteractiveMenuImpl::doExit, "x. Exit (shutdown renderkit)"};
}

bool InteractiveMenuImpl::readKey(int console, char& key)
{
    return sceIoRead(console, &key, 1) == 1;
}

void InteractiveMenuImpl::run()
{
    SceUID console = sceIoOpen("tty1:", SCE_O_RDWR, 0);
    while (!quit) {
        // Resets the console's idle timers, so that it does not suspend while someone works
        // through the menu.
        sceKernelPowerTick(0);
        logBriefMemoryInfo();
        MENU_LOG("\nPlease make your choice:\n");
        for (const auto& entry : table) {
            MENU_LOG("%s", entry.second.second.c_str());
        }
        char key = 0;
        if (!readKey(console, key)) {
            // No more keys: leave as "x" would.
            quit = true;
            break;
        }
        // Each byte counts as a key of its own: a line feed sent after a choice is looked up too
        // and ends in the invalid-choice message.
        auto found = table.find(std::string(1, key));
        if (found != table.end()) {
            (this->*found->second.first)();
        } else {
            MENU_LOG("\nError: Invalid choice!\n");
        }
    }
}

void InteractiveMenuImpl::doRunKorvale() { runVantor(getTabSize(kRunArgs), kRunArgs); }

void InteractiveMenuImpl::doIoTest()
{
    MENU_LOG("IO test on dummy.txt:");
    FILE* file = bridgeFopen("host0:dummy.txt", "rb");
    if (file == nullptr) {
        MENU_LOG("fopen() failed!");
        return;
    }
    char bytes[32];
    // One item of 32 bytes is requested, so a file of 31 bytes gives 0 and is reported as a
    // failure.
    if (std::fread(bytes, sizeof(bytes), 1, file) != 1) {
        MENU_LOG("fread() failed!");
    } else {
        // The buffer has no terminator; the precision stops the print at 32 bytes, or earlier at a
        // zero byte.
        MENU_LOG("32 first bytes: %.*s", static_cast<int>(sizeof(bytes)), bytes);
    }
    std::fclose(file);
}

void InteractiveMenuImpl::doPspTest() { runPythonFile("psp/psptest.py"); }
void InteractiveMenuImpl::doPythonRegression() { runPythonFile("psp/psp_py_regrtest.py"); }
void InteractiveMenuImpl::doNativeTests() { runVantor(getTabSize(kTestArgs), kTestArgs); }
void InteractiveMenuImpl::doPythonTests() { runVantor(getTabSize(kPyTestArgs), kPyTestArgs); }
void InteractiveMenuImpl::doReloadModules() { runPythonFile("psp/reloadmodules.py"); }
void InteractiveMenuImpl::doToggleMemLog() { enableMemoryLog(!isMemoryLogEnabled()); }

void InteractiveMenuImpl::doIncVerbosity()
{
    tn::incrementLogVerbosity();
    MENU_LOG("\nVerbosity level is now %d\n", tn::getLogVerbosity());
}

void InteractiveMenuImpl::doDecVerbosity()
{
    tn::decrementLogVerbosity();
    MENU_LOG("\nVerbosity level is now %d\n", tn::getLogVerbosity());
}

void InteractiveMenuImpl::doMalloc()
{
    MENU_LOG("calling malloc(5000) (not freed!)");
    void* block = std::malloc(5000);
    // Only the first block is remembered; later presses allocate another 5000 bytes and leave this
    // pointer alone.
    if (keptBlock == nullptr) {
        keptBlock = block;
    }
}

void InteractiveMenuImpl::doStressTest1() { mallocStressTest(30); }
void InteractiveMenuImpl::doStressTest2() { mallocStressTest(100); }

// Makes 500 rounds of allocating count blocks of 102400 bytes and then freeing them all. The peak
// is 3072000 bytes for a count of 30 and 10240000 for 100.
void InteractiveMenuImpl::mallocStressTest(int count)
{
    void** blocks = static_cast<void**>(std::calloc(static_cast<size_t>(count), sizeof(void*)));
    if (blocks == nullptr) {
        return;
    }
    MENU_LOG("malloc() stress test...");
    for (int i = 0; i < 500; ++i) {
        for (int j = 0; j < count; ++j) {
            blocks[j] = std::malloc(102400);
            if (blocks[j] == nullptr) {
                MENU_LOG("malloc() failed!!! - i=%d j=%d - memory not freed, please reset", i, j);
                // Called while the blocks are still held, so the report covers the heap as it was
                // when malloc() failed.
                logMemory();
                return;
            }
        }
        for (int j = 0; j < count; ++j) {
            std::free(blocks[j]);
        }
    }
    std::free(blocks);
    MENU_LOG("done.");
}

void InteractiveMenuImpl::doBadAlign() { badAlignTest(); }

void InteractiveMenuImpl::badAlignTest()
{
    static unsigned char buffer[8];
    MENU_LOG("bad align test @%X", low32(buffer));
    // The buffer is static and keeps the last run's bytes, so it is refilled with 0 to 7 each
    // time.
    for (unsigned char i = 0; i < 8; ++i) {
        buffer[i] = i;
    }
    logBytes(buffer);
    MENU_LOG("trying to write at unaligned %X", low32(buffer + 1));
    // The host takes unaligned stores; a byte copy shows what they write.
    const uint32_t value = 0xAABBCCDDu;
    // On a little-endian CPU the bytes 0 1 2 3 4 5 6 7 become 0 DD CC BB AA 5 6 7.
    std::memcpy(buffer + 1, &value, sizeof(value));
    logBytes(buffer);
}

void InteractiveMenuImpl::doTestStat() { runPythonFile("psp/pspstattest.py"); }
void InteractiveMenuImpl::doChdir() { PspUmdManager::getInstance()->setCwdForThisThread(); }
void InteractiveMenuImpl::doListFileDesc() { debugPrintOpenFiles(); }
void InteractiveMenuImpl::doCloseFileDesc() { debugCloseAllOpenFiles(); }

void InteractiveMenuImpl::doOpenSomeFileDesc()
{
    const char* path = "data/test/graphics/test.png";
    // The descriptor is not stored, so each successful press leaves one more file open for "g" and
    // "h" to work on.
    SceUID fd = qdIoOpen(path, SCE_O_RDONLY, 0);
    if (fd >= 0) {
        MENU_LOG("opened %s, file desc. is %d", path, fd);
    } else {
        TN_LOG_WARNING("couldn't open %s!", path);
    }
}

void InteractiveMenuImpl::doToggleCacheUse()
{
    LibcBridge* bridge = LibcBridge::getInstance();
    bool enabled = !bridge->useCache;
    // Logged before the switch, so this line is itself written under the old setting.
    MENU_LOG("\nCache use is now %s", enabled ? "enabled" : "not enabled");
    bridge->useCache = enabled;
}

// Nothing sets quit back to false, so a later run() on the same object leaves without reading a
// key.
void InteractiveMenuImpl::doExit() { quit = true; }

}  // namespace vantor
