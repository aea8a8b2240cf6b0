/*
 * Brings the game up on the console, runs its scripts and takes it down again, ending the module
 * with a status. Two threads share the work: the initial one opens the log, parses the arguments
 * and then waits, while the engine thread starts the subsystems and Python and runs the scripts.
 * The engine thread is started without arguments, so params and the original argc and argv must be
 * set before startVantor. The status goes back through the thread's exit status to
 * vantorModuleMain, except on a quit, when the engine thread ends the module itself.
 */
#include "Startup.h"

#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "lib/PythonHost.h"
#include "lib/VantorModule.h"
#include "lib/graphics/RenderKit.h"
#include "lib/sound/Sound.h"
#include "lib/sound/SoundEngine.h"
#include "lib/cache/Cache.h"
#include "lib/cache/CacheFacade.h"
#include "lib/cache/Loader.h"
#include "lib/devtools/PythonDiagnostics.h"
#include "psp/BridgeSource.h"
#include "psp/LibcBridge.h"
#include "psp/CallbackHandler.h"
#include "psp/MemStickManager.h"
#include "psp/PspModuleManager.h"
#include "psp/PspUmdManager.h"
#include "psp/devswitches.h"
#include "psp/cache/PspLoader.h"
#include "psp/music/PspBackgroundMusicController.h"
#include "psp/net/PspP2pMatchingRoom.h"
#include "psp/net/PspP2pNetwork.h"
#include "psp/PspTarnelLog.h"
#include "psp/rk_override/callbacks_entries.h"
#include "psp/Utils.h"
#include "psp_host.h"
#include "pyports/pyports.h"
#include "testhooks/VantorTestModule.h"
#include "VantorModuleTables.h"
#include "sce_io.h"
#include "sce_kernel.h"

// Filled by parseArgs on the initial thread before the engine thread exists; mainThread then reads
// useHost and tests from it without a lock.
VantorParams params;
// The argument count and the array pointer as the entry got them. The strings are not copied, so
// argv has to outlive the engine thread.
int original_main_argc = 0;
char** original_main_argv = nullptr;

namespace {

// The module's entry logs under the name of the console's entry, "main".
#define MAIN_LOG(level, format, ...)                                                                          \
    ::tn::PspTarnelLog::getInstance().log(format, ::tn::PspTarnelLog::OUTPUT_DEFAULT, (level), __FILE__, __LINE__, \
                                          "main", "" __VA_OPT__(, ) __VA_ARGS__)

// The module's end: the status goes to the log, the log closes and the
// module exits with the status.
[[noreturn]] void exitModule(int status)
{
    // The status line has to come before the shutdown, since it goes through the same log.
    MAIN_LOG(1, "TARNEL_EXIT_CODE %d", status);
    tn::PspTarnelLog::getInstance().shutdown();
    sceKernelExitGameWithStatus(status);
}

// The interpreter's settings on the console. Here they become the
// interpreter's configuration (see initPython); they are kept for the log.
const char* environ_values[] = {"PYTHONOPTIMIZE=2", "PYTHONCASEOK=1", "PYTHONPATH=;"};

struct CodeName {
    int code;
    const char* name;
};

// Messages for a failed sceKernelCreateThread alone; startVantor prints the raw code for a value
// that is not listed.
const CodeName kCreateErrors[] = {
    {SCE_KERNEL_ERROR_NO_MEMORY, "no memory"},
    {SCE_KERNEL_ERROR_ILLEGAL_ATTR, "illegal attr"},
    {SCE_KERNEL_ERROR_ILLEGAL_ENTRY, "illegal entry"},
    {SCE_KERNEL_ERROR_ILLEGAL_PRIORITY, "illegal priority"},
    {SCE_KERNEL_ERROR_ILLEGAL_STACK_SIZE, "illegal stack size"},
    {SCE_KERNEL_ERROR_ILLEGAL_CONTEXT, "illegal context"},
    {SCE_KERNEL_ERROR_SPAD_INUSE, "spad inuse"},
};

// Names for the codes of starting and waiting for a thread. isStartError and isLoggedWaitError
// then decide which of them are logged by name.
const CodeName kKernelErrorNames[] = {
    {SCE_KERNEL_ERROR_ILLEGAL_CONTEXT, "SCE_KERNEL_ERROR_ILLEGAL_CONTEXT"},
    {SCE_KERNEL_ERROR_ILLEGAL_PERM, "SCE_KERNEL_ERROR_ILLEGAL_PERM"},
    {SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT, "SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT "},
    {SCE_KERNEL_ERROR_ILLEGAL_ADDR, "SCE_KERNEL_ERROR_ILLEGAL_ADDR"},
    {SCE_KERNEL_ERROR_ILLEGAL_THID, "SCE_KERNEL_ERROR_ILLEGAL_THID"},
    {SCE_KERNEL_ERROR_UNKNOWN_THID, "SCE_KERNEL_ERROR_UNKNOWN_THID"},
    {SCE_KERNEL_ERROR_DORMANT, "SCE_KERNEL_ERROR_DORMANT"},
    {SCE_KERNEL_ERROR_NOT_DORMANT, "SCE_KERNEL_ERROR_NOT_DORMANT"},
    {SCE_KERNEL_ERROR_CAN_NOT_WAIT, "SCE_KERNEL_ERROR_CAN_NOT_WAIT"},
    {SCE_KERNEL_ERROR_WAIT_TIMEOUT, "SCE_KERNEL_ERROR_WAIT_TIMEOUT"},
    {SCE_KERNEL_ERROR_RELEASE_WAIT, "SCE_KERNEL_ERROR_RELEASE_WAIT"},
    {SCE_KERNEL_ERROR_THREAD_TERMINATED, "SCE_KERNEL_ERROR_THREAD_TERMINATED"},
};

// Linear search in which the first match wins. An unlisted code gives null, which callers must
// test before printing it as a string.
const char* findName(const CodeName* table, size_t count, int code)
{
    for (size_t i = 0; i < count; ++i) {
        if (table[i].code == code) {
            return table[i].name;
        }
    }
    return nullptr;
}

// A subset of kKernelErrorNames: a start that fails with SCE_KERNEL_ERROR_ILLEGAL_PERM has a name
// there but is still logged as a hex number.
bool isStartError(int code)
{
    return code == SCE_KERNEL_ERROR_ILLEGAL_CONTEXT || code == SCE_KERNEL_ERROR_ILLEGAL_ADDR ||
           code == SCE_KERNEL_ERROR_ILLEGAL_THID || code == SCE_KERNEL_ERROR_UNKNOWN_THID ||
           code == SCE_KERNEL_ERROR_NOT_DORMANT || code == SCE_KERNEL_ERROR_WAIT_TIMEOUT;
}

// True only for codes that have a name, so startVantor can print kernelErrorName's result without
// a null test. Codes without a name pass silently.
bool isLoggedWaitError(int code)
{
    return code != SCE_KERNEL_ERROR_NOT_DORMANT && findName(kKernelErrorNames, vantor::getTabSize(kKernelErrorNames), code);
}

// Masks the floating-point exceptions (the five enable bits 7 to 11).
void fpuNoException()
{
    SceUInt fcr = sceFpuGetFCR31();
    TN_LOG(1, "Disabling FPU exceptions...");
    TN_LOG(1, "FCR31 = %X", fcr);
    // 0xF80 is bits 7 to 11 set (0x80 + 0x100 + 0x200 + 0x400 + 0x800). Clearing just these keeps
    // the rest of the register: 0x01000E00 becomes 0x01000000.
    sceFpuSetFCR31(fcr & ~0x00000F80u);
    fcr = sceFpuGetFCR31();
    TN_LOG(1, "FCR31 = %X", fcr);
    TN_LOG(1, "Done.");
}

// Each list holds option and value pairs and ends with a null, which is how mainThread finds the
// end when it appends them; it carries no count.
const char* const kGroupRunForHours[] = {"--main-module", "runforhours", "--main-function", "main", nullptr};
const char* const kGroupDynamicContent[] = {"--main-module", "samples.dynamiccontentfromnetwork", "--main-function",
                                            "main", nullptr};
const char* const kGroupRunVariations[] = {"--main-module", "runvariations", "--main-function", "main", nullptr};
const char* const kGroupCheckLeaks[] = {"--main-module", "samples.checkvariationleaks", "--main-function", "main",
                                        nullptr};
// Just the terminator: nothing is appended, and mainThread logs "Running main" when it sees the
// null in first place.
const char* const kGroupNone[] = {nullptr};

// The host folder the scripts are imported from: the engine thread's
// working directory when one is set, else the disc's game folder, else
// the development host.
std::string findDataFolder(bool useHost)
{
    char path[1024];
    std::string device;
    // Zero counts as no working directory, just like a negative error, so the search goes on to
    // the disc or the host.
    if (pspHostGetCwd(path, sizeof(path)) > 0) {
        device = path;
    } else if (!useHost) {
        // The folder is opened only to learn whether it exists and is closed at once. With useHost
        // set the disc is not tried at all.
        SceUID dir = sceIoDopen("disc0:/PSP_GAME/USRDIR/");
        if (dir >= 0) {
            sceIoDclose(dir);
            device = "disc0:/PSP_GAME/USRDIR/";
        }
    }
    if (device.empty()) {
        device = "host0:";
    }
    // The buffer is used again for the result; device is a separate string, so input and output do
    // not overlap.
    int length = pspHostRealPath(device.c_str(), path, sizeof(path));
    if (length < 0) {
        TN_LOG_ERROR("no host folder for '%s' (error=0x%X)", device.c_str(), static_cast<unsigned>(length));
        // An empty result is the sign for "no game folder": mainThread then reports it and ends
        // with status 1, unless tests are on.
        return std::string();
    }
    return std::string(path, static_cast<size_t>(length));
}

// The heap probe's network: started with its matching room, then stopped.
const vantor::NetworkProbe kNetworkProbe = {
    [] {
        vantor::PspP2pNetwork::getInstance()->init();
        vantor::PspP2pMatchingRoom::getInstance()->connect();
        vantor::PspP2pMatchingRoom::getInstance()->startMatching();
    },
    [] {
        // Undoes the start in reverse: the room is left before the network under it is finished.
        vantor::PspP2pMatchingRoom::getInstance()->disconnect();
        vantor::PspP2pNetwork::getInstance()->finish();
    },
};

// The line for a run that finds no game folder on any device.
void reportNoGame()
{
    char host[1024];
    if (pspHostDeviceFolder("host0:", host, sizeof(host)) < 0) {
        // A failed lookup may leave the buffer unset, so it is made an empty string before it is
        // printed.
        host[0] = '\0';
    }
    std::fprintf(stderr, "vantor: no game found: host0: is %s, no disc\n", host);
}

}  // namespace

const char* kernelErrorName(int code)
{
    return findName(kKernelErrorNames, vantor::getTabSize(kKernelErrorNames), code);
}

const char* const* developmentScriptArguments(unsigned int switches)
{
    // Bits 0, 4 and 5 alone choose the list, and other switches are ignored: 0x13 & 0x31 is 0x11,
    // the run of variations. Combinations without a case, such as 0x21 or 0x30, add nothing.
    switch (switches & 0x31) {
    case 0x01:
        return kGroupRunForHours;
    case 0x10:
        return kGroupDynamicContent;
    case 0x11:
        return kGroupRunVariations;
    case 0x20:
        return kGroupCheckLeaks;
    default:
        return kGroupNone;
    }
}

void vantorModuleMain(int argc, char** argv)
{
    // The log comes first because all the later steps, parsing included, may write to it.
    // Verbosity 4 lasts through start-up, until mainThread lowers it to 1.
    tn::PspTarnelLog::getInstance().init();
    tn::setLogVerbosity(4);
    MAIN_LOG(1, "Vantor PSP startup...");
    MAIN_LOG(4, "MAX LOG LEVEL!");

    original_main_argc = argc;
    original_main_argv = argv;

    parseArgs(argc, argv, params);

    vantor::enableMemoryLog(params.memoryLog);
    if (params.useHost) {
        // The mode has to be chosen here, before the engine thread runs PspUmdManager's init.
        vantor::PspUmdManager::getInstance()->setIoMode(vantor::PspUmdManager::IO_MODE_HOST);
    }

    int status = startVantor(params.memLogThread);

    MAIN_LOG(1, "Vantor PSP shut down: end of main()");
    MAIN_LOG(1, "Shutting down log and then calling sceKernelExitGameWithStatus()");
    // Reached when the engine thread has returned or could not be run; creation failure arrives
    // here as -1.
    exitModule(status);
}

int startVantor(bool memLogThread)
{
    // Priority 0x6f and a stack of 0x18000 bytes (96 KB), on which the scripts run too. The VFPU
    // attribute lets the thread use the vector unit.
    SceUID id = sceKernelCreateThread("vantor", mainThread, 0x6f, 0x18000, SCE_KERNEL_TH_VFPU, nullptr);
    if (id < 0) {
        const char* message = findName(kCreateErrors, vantor::getTabSize(kCreateErrors), id);
        if (message != nullptr) {
            TN_LOG_ERROR("%s", message);
        } else {
            TN_LOG_ERROR("sceKernelCreateThread() failed (error=0x%X)", static_cast<unsigned>(id));
        }
        return -1;
    }

    // No argument block is passed; mainThread takes its input from the globals set before this
    // call.
    int result = sceKernelStartThread(id, 0, nullptr);
    if (result < 0) {
        // A thread that did not start is never waited for.
        const char* name = kernelErrorName(result);
        if (name != nullptr && isStartError(result)) {
            TN_LOG_ERROR("%s", name);
        } else {
            TN_LOG_ERROR("sceKernelStartThread() failed (error=0x%X)", static_cast<unsigned>(result));
        }
        return sceKernelGetThreadExitStatus(id);
    }

    if (memLogThread) {
        TN_LOG(1, "The initial thread will now log memory usage when asked to.");
        vantor::initMemoryLog();
        for (;;) {
            // Set anew on each turn because the kernel may write the time left into it. 1000000
            // microseconds make one turn, and so one logMemory call, per second.
            SceUInt timeout = 1000000;
            result = sceKernelWaitThreadEnd(id, &timeout);
            // Any result but a timeout ends the loop, errors included, so a failing wait cannot
            // spin here.
            if (result != SCE_KERNEL_ERROR_WAIT_TIMEOUT) {
                break;
            }
            vantor::logMemory();
        }
        return sceKernelGetThreadExitStatus(id);
    }

    TN_LOG(1, "initial thread: waiting for main thread !");
    // A null timeout waits without limit. A wait error is at most logged, and the exit status is
    // still asked for below.
    result = sceKernelWaitThreadEnd(id, nullptr);
    if (result < 0 && isLoggedWaitError(result)) {
        TN_LOG(1, "%s", kernelErrorName(result));
    }
    TN_LOG(1, "initial thread: main thread has just returned !");
    vantor::Cache::getInstance()->log();
    vantor::logHeapStats();
    return sceKernelGetThreadExitStatus(id);
}

int mainThread(SceSize /*args*/, void* /*argp*/)
{
    pspHostHugeThreadHeap();
    TN_LOG(1, "mainThread() starting...");

    // Done on the engine thread itself, ahead of the floating-point work of the subsystems and
    // scripts.
    fpuNoException();

    vantor::PspUmdManager::getInstance()->init();
    vantor::CallbackHandler::getInstance()->start();

    TN_LOG(1, "sce_newlib_heap_kb_size = %d KB", sce_newlib_heap_kb_size);
    TN_LOG(1, "sizeof(double) = %d", static_cast<int>(sizeof(double)));
    TN_LOG(1, "sizeof(float) = %d", static_cast<int>(sizeof(float)));
    TN_LOG(1, "sizeof(fpos_t) = %d", static_cast<int>(sizeof(fpos_t)));
    TN_LOG(1, "sizeof(int) = %d", static_cast<int>(sizeof(int)));
    TN_LOG(1, "sizeof(long) = %d", static_cast<int>(sizeof(long)));
    TN_LOG(1, "sizeof(longlong) = %d", static_cast<int>(sizeof(long long)));
    TN_LOG(1, "sizeof(off_t) = %d", static_cast<int>(sizeof(off_t)));
    TN_LOG(1, "sizeof(short) = %d", static_cast<int>(sizeof(short)));
    TN_LOG(1, "sizeof(time_t) = %d", static_cast<int>(sizeof(time_t)));
    TN_LOG(1, "sizeof(void_p) = %d", static_cast<int>(sizeof(void*)));
    TN_LOG(1, "sizeof(wchar_t) = %d", static_cast<int>(sizeof(wchar_t)));
    TN_LOG(1, "\nEnvironment:");
    // These strings are only printed here; changing the table does not by itself change the
    // process environment.
    for (unsigned i = 0; i < vantor::getTabSize(environ_values); ++i) {
        TN_LOG(1, "%s", environ_values[i]);
    }

    // The console's loader has to be set before the first getInstance() here, as init runs on
    // whatever instance is set.
    vantor::Loader::setInstance(new vantor::PspLoader());
    vantor::Loader::getInstance()->init();
    vantor::setBridgeSource(&vantor::CacheFacade::kBridgeSource);

    TN_LOG(1, "Initializing RK...");
    // The driver override is put in place before RenderKit's init brings up the graphics.
    vantor::installRkDriverOverride();
    vantor::RenderKit::getInstance().init();

    vantor::MemStickManager::getInstance()->init();

    vantor::SoundEngine::getInstance()->init();
    vantor::PspBackgroundMusicController::getInstance().init();

    TN_LOG(1, "Loading all remaining modules...");
    // The probe is handed over before the modules load. It is a constant of static storage, so the
    // pointer stays valid for the whole run.
    vantor::PspModulesManager::getInstance()->setNetworkProbe(&kNetworkProbe);
    vantor::PspModulesManager::getInstance()->loadAllModules();

    TN_LOG(1, "Initializing Python...");
    // The allocator and the built-in modules must be in place before initPython, since CPython
    // reads its table of built-in modules when it starts. registerTestModule adds its module only
    // when its setting is "1".
    vantor::installPythonArenaAllocator();
    vantor::registerPythonPorts();
    vantor::registerVantorModule(vantor::vantorModuleTables());
    vantor::registerTestModule();
    std::string dataFolder = findDataFolder(params.useHost);
    vantor::initPython(dataFolder);

    TN_LOG(1, "Initializing vantor module...");
    // These steps need a running interpreter, so they follow initPython.
    vantor::initvantor();
    vantor::initLibcIO();
    vantor::installPythonPorts();

    tn::setLogVerbosity(1);
    TN_LOG(1, "LOG LEVEL = Major = 1");

    TN_LOG(1, "Arguments passed on command line: argc = %d", original_main_argc);
    for (int i = 0; i < original_main_argc; ++i) {
        TN_LOG(1, "argv[%d] = '%s'", i, original_main_argv[i]);
    }

    int status = 0;
    // Three ways on: no folder gives status 1, a folder runs the scripts, and tests skip both and
    // keep status 0. All three go through the shutdown below.
    if (dataFolder.empty() && !params.tests) {
        reportNoGame();
        status = 1;
    } else if (!params.tests) {
        // The scripts' arguments live until the module exits.
        static std::vector<char*> scriptArguments;
        scriptArguments.clear();
        for (int i = 0; i < original_main_argc; ++i) {
            // The program's own arguments come first, then the switches' list: one argument with
            // switches 0x01 makes 1 + 4 = 5.
            scriptArguments.push_back(original_main_argv[i]);
        }
        SceUInt switches = sceKernelGetGPI();
        const char* const* group = developmentScriptArguments(switches);
        if (group[0] == nullptr) {
            TN_LOG(1, "Running main");
        }
        for (; *group != nullptr; ++group) {
            // The cast only fits the argv type. The strings are literals, so nothing may write to
            // them.
            scriptArguments.push_back(const_cast<char*>(*group));
        }
        sceKernelSetGPO(switches);
        // data() is taken after the last push_back, as a growing vector would move the array.
        status = vantor::vantor_main(static_cast<int>(scriptArguments.size()), scriptArguments.data());
    }

    TN_LOG(1, "Shutting down python...");
    // A sound alive stops its voices as it goes, which waits for the mixer:
    // the interpreter's teardown then has to run.
    vantor::finalizePython(vantor::liveSounds() == 0);

    // Music stops before the engine it was started after, and both stay up until Python is done,
    // because sounds still alive need the mixer.
    vantor::PspBackgroundMusicController::getInstance().shutdown();
    vantor::SoundEngine::getInstance()->shutdown();
    // exitModule does not return, so on this path the shutdowns below are skipped and
    // startVantor's wait never gets to its end.
    if (vantor::CallbackHandler::getInstance()->needsReboot()) {
        // A quit ends the module here, still with the game's status.
        TN_LOG(1, "sceKernelExitGame...");
        exitModule(status);
    }
    TN_LOG(1, "Shutting down RK...");
    // Graphics, loader and disc manager go down in the reverse of the order they were started in.
    vantor::RenderKit::getInstance().shutdown();
    // Loader and disc manager: shutdown.
    vantor::Loader::getInstance()->shutdown();
    vantor::PspUmdManager::getInstance()->shutdown();

    TN_LOG(1, "Main thread finished...");
    // Becomes the thread's exit status, which startVantor reads with sceKernelGetThreadExitStatus.
    return status;
}
