/*
 * Exercises the embedded Python host against one real interpreter that imports from a temporary
 * folder. Tests write small scripts there, have them imported through the module manager or the
 * script entry, and then look at the returned objects, the pending exception or the captured
 * console. The interpreter is shared and stays up from test to test, so imported modules and names
 * put into builtins or the main module persist, and each test has to clear its exceptions and
 * reset the console settings it changed. The last tests watch the arena allocator and the
 * interpreter lock from outside.
 */
#include <Python.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "lib/PythonHost.h"
#include "lib/PythonModuleManager.h"
#include "lib/cache/Cache.h"
#include "lib/devtools/PythonDiagnostics.h"
#include "lib/python/ArenaBlocks.h"
#include "psp/Singleton.h"
#include "pspcontrol/control.h"

// The interpreter keeps its own allocations until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    // A leak is dropped when its allocation stack has a frame from this library; leaks allocated
    // elsewhere are still reported.
    return "leak:libpython3.11\n";
}

namespace {

namespace fs = std::filesystem;
using vantor::PythonModuleManager;

// One interpreter for this program, importing from a temporary data folder.
class Interpreter : public ::testing::Test {
protected:
    static fs::path data;

    static void SetUpTestSuite()
    {
        // Tear-down removes the folder but does not finalize the interpreter, so one that is
        // already running is kept as it is.
        if (Py_IsInitialized()) {
            return;
        }
        // The process id keeps test programs that run at the same time out of each other's
        // folders. A folder left by an earlier process with the same id is removed first.
        data = fs::temp_directory_path() / ("vantor-py-" + std::to_string(::getpid()));
        fs::remove_all(data);
        fs::create_directories(data);
        // Has to come before the interpreter starts: an arena must be given back to the allocator
        // it came from, and start-up already takes arenas.
        vantor::installPythonArenaAllocator();
        ASSERT_EQ(vantor::initPython(data.string()), 0);
    }

    static void TearDownTestSuite() { fs::remove_all(data); }

    static void write(const std::string& name, const std::string& text)
    {
        // The temporary stream is closed at the end of this statement, so the whole text is in the
        // file before a test imports it.
        std::ofstream(data / name) << text;
    }

    // Fetching also clears the exception, so a test can go on calling Python afterwards. The
    // result has the form "AttributeError: message", or is empty when nothing was pending.
    static std::string errorText()
    {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        std::string text;
        if (value != nullptr) {
            PyObject* s = PyObject_Str(value);
            if (s != nullptr) {
                // The characters belong to `s`, so they are copied before it is released.
                text = PyUnicode_AsUTF8(s);
                Py_DECREF(s);
            }
        }
        if (type != nullptr) {
            text = std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name) + ": " + text;
        }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return text;
    }

    // The count lives in builtins and not in the module, so a second execution of the module would
    // add to it instead of starting again. Before the first import it reads as 0.
    static long counter()
    {
        PyObject* builtins = PyEval_GetBuiltins();  // borrowed
        PyObject* v = PyDict_GetItemString(builtins, "imports_seen");
        return v != nullptr ? PyLong_AsLong(v) : 0;
    }
};

fs::path Interpreter::data;

TEST_F(Interpreter, ClassesAreLookedUpInTheLowerCaseModuleOnce)
{
    // Each execution of the file raises the counter by one, which makes a repeated import visible
    // even if the class returned looked right.
    write("stringosd.py",
          "import builtins\n"
          "builtins.imports_seen = getattr(builtins, 'imports_seen', 0) + 1\n"
          "class StringOSD:\n    pass\n");
    PythonModuleManager* manager = PythonModuleManager::getInstance();
    PyObject* first = manager->getClass("StringOSD");
    ASSERT_NE(first, nullptr) << errorText();
    EXPECT_EQ(counter(), 1);
    PyObject* again = manager->getClass("StringOSD");
    EXPECT_EQ(again, first);
    // Naming the module outright must lead to the same class as deriving "stringosd" from the
    // class name.
    EXPECT_EQ(manager->getClass("StringOSD", "stringosd"), first);
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(manager->get("stringosd"), manager->get("stringosd"));
}

TEST_F(Interpreter, MissingClassAndFailedImports)
{
    // The module itself imports well and just lacks the class, so the failure comes from the
    // attribute lookup and not from the import.
    write("options.py", "VALUE = 1\n");
    PythonModuleManager* manager = PythonModuleManager::getInstance();
    EXPECT_EQ(manager->getClass("Options"), nullptr);
    EXPECT_EQ(errorText(), "AttributeError: Could not get attribute Options from module options");

    PyObject* value = manager->getModuleAttr("options", "VALUE");  // a new reference
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(PyLong_AsLong(value), 1);
    Py_DECREF(value);

    write("mediabank.py", "class MediaBank(:\n");
    EXPECT_EQ(manager->getClass("MediaBank"), nullptr);
    EXPECT_NE(errorText().find("SyntaxError"), std::string::npos);
    // The same file, now valid. The lookup can succeed only if the failed import left no half-made
    // module or remembered failure behind.
    write("mediabank.py", "class MediaBank:\n    pass\n");
    EXPECT_NE(manager->getClass("MediaBank"), nullptr) << errorText();
}

// None means status 0 and an int gives its own value; True counts as the int 1. Any other object
// is printed and gives 1, and 2 ** 80, too large for a C integer, also ends as 1.
TEST_F(Interpreter, SystemExitCodes)
{
    struct Case {
        const char* code;
        int status;
    } cases[] = {
        {"None", 0}, {"5", 5}, {"0", 0}, {"-1", -1}, {"True", 1}, {"'bye'", 1}, {"2 ** 80", 1},
    };
    // With this value the output reaches the captured console; with "0", as the streams test
    // shows, it does not.
    psp::control::setSetting("VANTOR_GPI", "0x40");
    psp::control::captureConsole(true);
    for (const Case& c : cases) {
        std::string script = std::string("raise SystemExit(") + c.code + ")";
        PyObject* globals = PyDict_New();
        // `PyRun_SimpleString` would not do here: it handles an uncaught SystemExit by ending the
        // process, while this call leaves the exception pending for `takeSystemExit`.
        PyObject* result = PyRun_String(script.c_str(), Py_file_input, globals, globals);
        Py_DECREF(globals);
        ASSERT_EQ(result, nullptr);
        // A value that no case expects, so a status left unwritten shows up.
        int status = 12345;
        EXPECT_TRUE(vantor::takeSystemExit(status)) << c.code;
        EXPECT_EQ(status, c.status) << c.code;
        EXPECT_FALSE(PyErr_Occurred());
    }
    // Covers the output of all the cases together: the string is the one exit value that gets
    // printed.
    EXPECT_EQ(psp::control::takeConsole(), "bye\n");

    // Any other exception is left alone: the result is false, the status keeps its 7, and the
    // error stays pending until it is cleared here.
    PyErr_SetString(PyExc_ValueError, "not an exit");
    int status = 7;
    EXPECT_FALSE(vantor::takeSystemExit(status));
    EXPECT_EQ(status, 7);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
    PyErr_Clear();
    psp::control::captureConsole(false);
    psp::control::clearSettings();
}

TEST_F(Interpreter, StandardStreamsWriteThroughTheLog)
{
    psp::control::setSetting("VANTOR_GPI", "0x40");
    psp::control::captureConsole(true);
    // Drops text captured earlier, so the comparison below sees this test's output alone.
    psp::control::takeConsole();
    // The percent signs must come out unchanged, so the text cannot be used as a format string on
    // its way. The accented letter becomes the UTF-8 bytes c3 a9, and the lone surrogate, which
    // UTF-8 cannot encode, appears as a backslash escape.
    ASSERT_EQ(PyRun_SimpleString("import sys\n"
                                 "print('out %s %n', 1)\n"
                                 "sys.stderr.write('caf\\u00e9\\n')\n"
                                 "sys.stdout.write('\\udcff\\n')\n"),
              0);
    EXPECT_EQ(psp::control::takeConsole(), "out %s %n 1\ncaf\xc3\xa9\n\\udcff\n");

    psp::control::setSetting("VANTOR_GPI", "0");
    ASSERT_EQ(PyRun_SimpleString("print('quiet')"), 0);
    EXPECT_EQ(psp::control::takeConsole(), "");
    psp::control::captureConsole(false);
    psp::control::clearSettings();
}

TEST_F(Interpreter, BuiltinModulesOnlyBeforeStart)
{
    EXPECT_EQ(vantor::addBuiltinModule("late", nullptr), -1);
}

TEST_F(Interpreter, ScriptEntryGivesTheStatusAndDropsTheCache)
{
    // `seen` copies the arguments at import time, so the last check can compare what the script
    // saw while it was being run.
    write("startup.py", "import sys\nseen = list(sys.argv)\ndef main():\n    return 3\n");
    ASSERT_EQ(PyRun_SimpleString("import importlib\nimportlib.invalidate_caches()\n"), 0);
    // Makes sure the cache exists and its destructor is registered; otherwise its absence after
    // the run would prove nothing.
    vantor::Cache::getInstance();
    auto cacheRegistered = [] {
        for (auto f : tn::util::SingletonManager::registeredDestructors()) {
            if (f == &tn::util::Singleton<vantor::Cache>::destroyInstance) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(cacheRegistered());

    psp::control::setSetting("VANTOR_GPI", "0x40");
    psp::control::captureConsole(true);
    // `argv` holds pointers to writable characters, which string literals cannot provide.
    static char a0[] = "prog", a1[] = "a", a2[] = "--use-host", a3[] = "b";
    char* argv[] = {a0, a1, a2, a3};
    // The 3 is the return value of the script's `main()`.
    EXPECT_EQ(vantor::vantor_main(4, argv), 3);
    std::string log = psp::control::takeConsole();
    psp::control::captureConsole(false);
    psp::control::clearSettings();

    EXPECT_NE(log.find("vantor_main: Running init.py\n"), std::string::npos) << log;
    // There is no init.py in the folder: that failure is logged, and the start-up script still
    // runs and sets the status.
    EXPECT_NE(log.find("No module named 'init'"), std::string::npos) << log;
    EXPECT_FALSE(cacheRegistered());
    // The program name was replaced and "--use-host" taken out before the script saw the
    // arguments. A failed assertion makes the call return nonzero.
    ASSERT_EQ(PyRun_SimpleString("import startup\n"
                                 "assert startup.seen == ['vantor', 'a', 'b'], startup.seen\n"),
              0);
}

// The interpreter's objects live in arenas carved from shared blocks: a
// script's many objects take arenas and give them back, and no block is
// left with nothing in it but the one kept.
TEST_F(Interpreter, ObjectArenasComeAndGoFromBlocks)
{
    const vantor::ArenaBlockCounts before = vantor::arenaBlockCounts();
    EXPECT_GT(before.arenas, 0u);
    // Each turn makes a tuple, a string and mostly a new int, well over 100 bytes together, so the
    // list fills many more arenas than the ten asked for below. `held` stays in the main module
    // between the calls.
    ASSERT_EQ(PyRun_SimpleString("import gc\n"
                                 "held = [(i, str(i)) for i in range(400000)]\n"),
              0);
    const vantor::ArenaBlockCounts full = vantor::arenaBlockCounts();
    EXPECT_GT(full.arenas, before.arenas + 10);
    // Each block in use holds at least one arena, so blocks can outnumber arenas only by the
    // single empty one that is kept.
    EXPECT_LE(full.blocks, full.arenas + 1);
    ASSERT_EQ(PyRun_SimpleString("assert held[123456] == (123456, '123456')\n"
                                 "del held\n"
                                 "gc.collect()\n"),
              0);
    const vantor::ArenaBlockCounts after = vantor::arenaBlockCounts();
    // Not an exact match, because an arena goes back only when nothing in it is alive, and a few
    // may still hold other objects.
    EXPECT_LT(after.arenas, before.arenas + 4);
    EXPECT_LE(after.blocks, after.arenas + 1);
}

// The arena allocator itself, on generated runs: arenas come as zeros (the
// arena report reads pools not carved yet as zeros), those the size the
// interpreter asks lie apart on their size and keep their bytes; other
// sizes are mapped as they are; all given back, the counts are where they
// were.
TEST_F(Interpreter, ArenaAllocatorGeneratedRuns)
{
    PyObjectArenaAllocator arenas;
    PyObject_GetArenaAllocator(&arenas);
    const vantor::ArenaBlockCounts before = vantor::arenaBlockCounts();
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        struct Held {
            unsigned char* p;
            size_t size;
            unsigned char mark;
        };
        std::vector<Held> held;
        for (int step = 0; step < 120; ++step) {
            if (held.empty() || random() % 5 < 3) {
                // The 1 MiB size stands twice, so it is drawn about two times in five. The last
                // size is no multiple of a page.
                static const size_t sizes[] = {size_t(1) << 20, size_t(1) << 20, size_t(256) << 10, 3 << 20, 12345};
                const size_t size = sizes[random() % 5];
                auto* p = static_cast<unsigned char*>(arenas.alloc(arenas.ctx, size));
                ASSERT_NE(p, nullptr);
                static const unsigned char zeros[4096] = {};
                // Arenas are filled with a nonzero mark before they go back, so a reused one
                // passes only if it was zeroed again. For 12345 bytes the last piece compared is
                // 12345 - 12288 = 57 bytes.
                for (size_t at = 0; at < size; at += sizeof zeros) {
                    ASSERT_EQ(std::memcmp(p + at, zeros, std::min(sizeof zeros, size - at)), 0)
                        << "seed " << seed << " step " << step << " at " << at;
                }
                if (size == (size_t(1) << 20)) {
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % size, 0u);
                }
                // Steps run from 0 to 119, so the marks are 1 to 120: none is zero, and no two
                // arenas of one seed share one. An overlap between live arenas would therefore
                // change a mark.
                const auto mark = static_cast<unsigned char>(1 + step % 250);
                std::memset(p, mark, size);
                held.push_back({p, size, mark});
            } else {
                const size_t k = random() % held.size();
                const Held& h = held[k];
                ASSERT_TRUE(std::all_of(h.p, h.p + h.size, [&h](unsigned char b) { return b == h.mark; }));
                // `h` refers into the vector, so the arena is given back before the erase makes
                // that reference invalid.
                arenas.free(arenas.ctx, h.p, h.size);
                held.erase(held.begin() + std::ptrdiff_t(k));
            }
        }
        for (const Held& h : held) {
            ASSERT_TRUE(std::all_of(h.p, h.p + h.size, [&h](unsigned char b) { return b == h.mark; }));
            arenas.free(arenas.ctx, h.p, h.size);
        }
        const vantor::ArenaBlockCounts after = vantor::arenaBlockCounts();
        EXPECT_EQ(after.arenas, before.arenas) << "seed " << seed;
        // One more block than before is allowed, since an empty one may be kept for the next
        // request.
        EXPECT_LE(after.blocks, before.blocks + 1) << "seed " << seed;
    }
}

// A thread that waits its turn for the interpreter's lock (held here) sleeps
// where the game clock takes the lock to be: the bytes the host gives it
// follow the interpreter's layout.
TEST_F(Interpreter, AThreadWaitingForTheInterpreterLockIsSeenWaitingForIt)
{
    std::atomic<int> tid{0};
    std::atomic<bool> took{false};
    std::thread waiter([&] {
        // Published before the thread asks for the lock, because it cannot run past the next line
        // while the main thread holds it.
        tid = static_cast<int>(gettid());
        const PyGILState_STATE state = PyGILState_Ensure();
        took = true;
        PyGILState_Release(state);
    });
    // Until it sleeps on the lock (a deadline only against a hang); what it
    // was last seen doing tells a wrong place.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Sleeping here does not release the interpreter lock, so the waiter stays blocked throughout
    // the loop. An id of 0 means the thread has not started yet.
    while (seen != "the interpreter lock" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (tid != 0) {
            seen = psp::control::clockSeesThread(tid);
        }
    }
    EXPECT_EQ(seen, "the interpreter lock");
    EXPECT_FALSE(took);
    // The lock has to be released around the join: the waiter needs it to finish, and joining
    // while holding it would hang both threads.
    Py_BEGIN_ALLOW_THREADS
    waiter.join();
    Py_END_ALLOW_THREADS
    EXPECT_TRUE(took);
}

}  // namespace
