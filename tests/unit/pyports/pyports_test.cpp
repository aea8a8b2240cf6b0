/*
 * Starts one embedded Python interpreter, runs short scripts in it and compares the repr of a
 * result, or the text of an exception, with a literal. The suite's setup registers the ports,
 * starts the interpreter and installs the ports, in that order. Each test gets its own globals
 * dictionary, so script names last for one test, while imported modules and their state are shared
 * by the tests. File effects are checked from both sides, in Python and in the host folder or the
 * cache. The last two tests check the ports' own text, as source and as code made ahead of time.
 */
#include <Python.h>
#include <marshal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "lib/PythonHost.h"
#include "data_env.h"
#include "pspcontrol/control.h"
#include "pyports/pyports.h"
#include "sce_errors.h"

// The interpreter keeps its own allocations until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer reads this list at exit and drops the leaks whose call stack matches. The
    // pattern names the library with its version, so another interpreter version needs another
    // line here.
    return "leak:libpython3.11\n";
}

namespace {

namespace fs = std::filesystem;

class Ports : public datatest::DataTest {
protected:
    // Static because the suite's setup and teardown run without a fixture object.
    static fs::path data;

    static void SetUpTestSuite()
    {
        // Nothing here finalizes the interpreter, so when the suite is set up again in the same
        // process, as with repeated runs, the start and the installation are skipped.
        if (Py_IsInitialized())
            return;
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        data = fs::temp_directory_path() / ("vantor-ports-" + std::to_string(::getpid()));
        fs::create_directories(data);
        ASSERT_EQ(vantor::registerPythonPorts(), 0);
        ASSERT_EQ(vantor::initPython(data.string()), 0);
        // A module imported before the ports are in place keeps working.
        ASSERT_EQ(PyRun_SimpleString("import threading"), 0);
        ASSERT_EQ(vantor::installPythonPorts(), 0);
    }

    static void TearDownTestSuite() { fs::remove_all(data); }

    void SetUp() override
    {
        datatest::DataTest::SetUp();
        globals = PyDict_New();
        // PyEval_GetBuiltins lends its reference and the dictionary takes one of its own, so
        // nothing is released here.
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    }

    void TearDown() override
    {
        Py_XDECREF(globals);
        datatest::DataTest::TearDown();
    }

    // Runs statements, then evaluates an expression; its repr, or the error.
    std::string run(const std::string& code, const std::string& expression = "None")
    {
        // The same dictionary serves as globals and locals, so names assigned by the statements
        // are visible to the expression, to lambdas defined in them and to later calls in the same
        // test.
        PyObject* done = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (done == nullptr)
            return error();
        Py_DECREF(done);
        // Reached only when the statements succeeded. If they raise, the caller gets their error
        // text and the expression is not evaluated.
        PyObject* value = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
        if (value == nullptr)
            return error();
        PyObject* text = PyObject_Repr(value);
        // The UTF-8 buffer belongs to the text object, so it is copied into the string before that
        // object is released.
        std::string out = text != nullptr ? PyUnicode_AsUTF8(text) : "<repr failed>";
        Py_XDECREF(text);
        Py_DECREF(value);
        return out;
    }

    // An empty program is valid and does nothing, so only the expression counts. It can still use
    // names from an earlier run in the same test.
    std::string eval(const std::string& expression) { return run("", expression); }

    // Takes the pending exception, which also clears it so that the next script starts without
    // one. The result has the form "ValueError: message", or "?" when no exception was pending.
    static std::string error()
    {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        // An error raised in C may hold only its arguments at this point. Normalizing makes the
        // value an exception instance, whose str is the full message, such as the one with the
        // errno and the file name.
        PyErr_NormalizeException(&type, &value, &traceback);
        std::string text = type != nullptr ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "?";
        PyObject* s = value != nullptr ? PyObject_Str(value) : nullptr;
        if (s != nullptr)
            text += ": " + std::string(PyUnicode_AsUTF8(s));
        Py_XDECREF(s);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return text;
    }

    PyObject* globals = nullptr;
};

fs::path Ports::data;

TEST_F(Ports, ScriptsReadCachedFiles)
{
    ASSERT_EQ(cache("data/x.txt", "cached text\nsecond line\n"), 0);
    EXPECT_EQ(eval("open('data/x.txt').read()"), "'cached text\\nsecond line\\n'");
    EXPECT_EQ(eval("open('data/x.txt', 'rb').read(6)"), "b'cached'");
    EXPECT_EQ(run("f = open('data/x.txt')\nlines = f.readlines()\nf.close()", "lines"),
              "['cached text\\n', 'second line\\n']");
    // Each of the two lines is 11 characters and a newline, so the size is 24. Index 8 of a stat
    // result is the modification time, which has to agree with the named field.
    EXPECT_EQ(run("import os\nst = os.stat('data/x.txt')", "(st.st_size, st.st_mtime, st[8])"),
              "(24, 830528, 830528)");
    EXPECT_EQ(eval("__import__('os').path.exists('data/x.txt')"), "True");
    EXPECT_EQ(eval("__import__('os').path.exists('data/none.txt')"), "False");
    // Descriptors from 3000 up are the ports' own. The name n outlives the with block, so the
    // check runs after the file was closed.
    EXPECT_EQ(run("with open('data/x.txt') as f: n = f.fileno()", "n >= 3000"), "True");
    // The one-line reads above never call close. Their file objects go away with the last
    // reference, and a count of 0 shows that each of these opens gave its lock on the cached
    // object back.
    EXPECT_EQ(vantor::Cache::getInstance()->getObject("data/x.txt")->getLockCount(), 0);
    EXPECT_EQ(eval("open('data/missing.txt')"),
              "FileNotFoundError: [Errno 2] No such file or directory: 'data/missing.txt'");
    EXPECT_EQ(eval("open('data/x.txt', 'rt', encoding='ascii').read(3)"), "'cac'");
    EXPECT_EQ(eval("open('data/x.txt', 'rb', encoding='ascii')"),
              "ValueError: binary mode doesn't take an encoding argument");
}

TEST_F(Ports, ScriptsWriteFilesOnTheDevices)
{
    EXPECT_EQ(run("with open('host0:out.txt', 'w') as f: f.write('written\\n')", "None"), "None");
    // Reads the file on the host, so a script's view of its own write is not the only evidence.
    EXPECT_EQ(read(host / "out.txt"), "written\n");
    EXPECT_EQ(run("with open('host0:out.txt', 'a') as f: f.write('more')", "open('host0:out.txt').read()"),
              "'written\\nmore'");
    // The name has no device, so it resolves against the console's current folder. The check of
    // the moved file below shows that this is the host folder of the fixture.
    EXPECT_EQ(run("import os\nfd = os.open('raw.bin', os.O_WRONLY | os.O_CREAT)\nos.write(fd, b'abc')\nos.close(fd)",
                  "open('raw.bin', 'rb').read()"),
              "b'abc'");
    // The expression only has to be true once the statements have run without an exception. The
    // result of mkdir and rename is checked on the host side in the next step.
    EXPECT_EQ(run("import os\nos.mkdir('dir')\nos.rename('raw.bin', 'dir/moved.bin')", "os.listdir is not None"),
              "True");
    EXPECT_TRUE(fs::exists(host / "dir/moved.bin"));
    // The os name comes from the import in the previous call, which is still in this test's
    // globals.
    EXPECT_EQ(run("os.remove('dir/moved.bin')\nos.rmdir('dir')", "None"), "None");
    EXPECT_FALSE(fs::exists(host / "dir"));
    // Mode 'x' creates a file and refuses an existing one. This depends on out.txt having been
    // written at the top of the test.
    EXPECT_EQ(eval("open('host0:out.txt', 'x')"), "FileExistsError: [Errno 17] File exists: 'host0:out.txt'");
}

TEST_F(Ports, StandardLibraryStillWorks)
{
    EXPECT_EQ(run("import random, json\nrandom.seed(3)\nv = random.random()",
                  "(0 <= v < 1, json.loads(json.dumps({'a': [1, 2.5]})))"),
              "(True, {'a': [1, 2.5]})");
    // psp_math.floor and psp_math.ceil return floats. The standard functions must go on returning
    // ints, because Python code uses their results as indexes and counts.
    EXPECT_EQ(eval("type(__import__('math').floor(2.5)) is int and type(__import__('math').ceil(2.5)) is int"),
              "True");
    // Absolute paths are the host's, unchanged (module sources, temporary
    // files); console paths stay confined to their device.
    EXPECT_EQ(eval("'JSON' in open(__import__('json').__file__).read(300)"), "True");
    // Expects a host whose account file begins with the root entry, hence the 'r'.
    EXPECT_EQ(eval("open('/etc/passwd').read(1)"), "'r'");
    // mkstemp opens an absolute path and hands back a host descriptor, so os.write, os.close,
    // os.stat and os.remove all have to pass host files through for the three bytes to come back.
    EXPECT_EQ(run("import tempfile, os\nfd, name = tempfile.mkstemp()\nos.write(fd, b'tmp')\nos.close(fd)\n"
                  "v = (open(name, 'rb').read(), os.stat(name).st_size)\nos.remove(name)",
                  "v, os.path.exists(name)"),
              "((b'tmp', 3), False)");
    // A path that climbs above its device is reported as missing, with the path as the script
    // wrote it, and the host's file is not opened.
    EXPECT_EQ(eval("open('ms0:/../../etc/passwd')"),
              "FileNotFoundError: [Errno 2] No such file or directory: 'ms0:/../../etc/passwd'");
    // Host descriptors below 3000 go to the real functions.
    EXPECT_EQ(run("import os\nr, w = os.pipe()\nos.write(w, b'p')\nv = os.read(r, 1)\nos.close(r)\nos.close(w)", "v"),
              "b'p'");
}

// Relative paths resolve against one current folder: the console's working
// folder, whose files the console's layer serves (listings included), or a
// host folder once os.chdir went to one. Device paths are the console's and
// absolute ones the host's wherever the current folder is.
TEST_F(Ports, RelativePathsFollowTheCurrentFolder)
{
    write(host / "data/a.txt", "console");
    fs::create_directories(host / "data/sub");
    fs::path elsewhere = base / "elsewhere";
    fs::create_directories(elsewhere);
    // The folder of the process itself, compared again at the end. After a script has changed to a
    // host folder and back to the console, the C++ side must find itself where it was.
    const fs::path start = fs::current_path();
    // The path as a Python string literal, ready to be pasted into the scripts below.
    const std::string other = std::string("'") + elsewhere.string() + "'";
    run("import os, shutil");
    // The rows share one globals dictionary and one current folder, so their order matters. The
    // row that changes to the host folder creates h.txt there. The next goes to host0:data, where
    // a plain 'a.txt' is the console's file, and the last returns to host0:, where h.txt is not
    // found.
    struct Case {
        std::string code, expression, expected;
    } cases[] = {
        {"", "os.getcwd()", "'host0:'"},
        {"", "sorted(os.listdir('data')), sorted(os.listdir(b'data'))", "(['a.txt', 'sub'], [b'a.txt', b'sub'])"},
        {"", "sorted((e.name, e.path, e.is_dir(), e.is_file(), e.is_symlink()) for e in os.scandir('data'))",
         "[('a.txt', 'data/a.txt', False, True, False), ('sub', 'data/sub', True, False, False)]"},
        {"", "[os.path.isdir('data/sub'), os.path.isfile('data/a.txt'), os.access('data/a.txt', os.R_OK)]",
         "[True, True, True]"},
        {"", "os.path.abspath('data/a.txt')", "'host0:/data/a.txt'"},
        {"", "os.listdir('ms0:/..')", "FileNotFoundError: [Errno 2] No such file or directory: 'ms0:/..'"},
        {"", "os.readlink('data/a.txt')", "OSError: [Errno 22] Invalid argument: 'data/a.txt'"},
        {"", "os.symlink('a.txt', 'data/l')", "OSError: [Errno 95] Not supported on a console device: 'data/l'"},
        {"", "os.rename('data/a.txt', " + other + " + '/a.txt')",
         "OSError: [Errno 18] Invalid cross-device link: 'data/a.txt' -> '" + elsewhere.string() + "/a.txt'"},
        {"shutil.copytree('data', 'copy')\nshutil.rmtree('copy')", "os.path.exists('copy')", "False"},
        // Stored in a class, a port function stays a plain function.
        {"class C:\n    unlink = os.unlink", "C().unlink is os.unlink", "True"},
        // A host folder becomes the current one.
        {"os.chdir(" + other + ")\nopen('h.txt', 'w').write('host')",
         "(os.getcwd() == " + other + ", os.listdir(), open('host0:data/a.txt').read())", "(True, ['h.txt'], 'console')"},
        {"os.chdir('host0:data')", "(os.getcwd(), open('a.txt').read())", "('host0:data/', 'console')"},
        {"os.chdir('host0:')", "os.path.exists('h.txt')", "False"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.code, c.expression), c.expected) << c.code << " / " << c.expression;
    // The relative write made while the host folder was current must land there and leave nothing
    // of that name in the console's folder.
    EXPECT_EQ(read(elsewhere / "h.txt"), "host");
    EXPECT_FALSE(fs::exists(host / "h.txt"));
    EXPECT_EQ(fs::current_path(), start);
}

// A Python thread starts in the console folder its starter had then; one
// that cannot enter it logs the failure and runs without a folder.
TEST_F(Ports, ThreadsStartInTheStartersFolder)
{
    fs::create_directories(host / "data");
    // The thread records the folder it sees, and the join makes sure the entry is there before the
    // list is read. Each run binds a new list, so the second run does not see the first one's
    // entry.
    const std::string start = "seen = []\nt = threading.Thread(target=lambda: seen.append(os.getcwd()))\n"
                              "t.start()\nt.join()";
    EXPECT_EQ(run("import os, threading\nos.chdir('host0:data')\n" + start, "seen, os.getcwd()"),
              "(['host0:data/'], 'host0:data/')");
    // Discards what was logged so far, so the log taken below covers only the second run.
    console();
    // The starter is already in host0:data and does not change folder again, so the call that
    // fails is the one made for the new thread. That thread then reports an empty folder, while
    // the starter's stays as it was.
    psp::control::inject("sceIoChdir", SCE_ERROR_ERRNO_ENOENT);
    EXPECT_EQ(run(start, "seen, os.getcwd()"), "([''], 'host0:data/')");
    std::string log = console();
    EXPECT_NE(log.find("TARNEL ERROR: runInFolder: sceIoChdir(\"host0:data/\") failed! (err:0x80010002)"),
              std::string::npos) << log;
}

TEST_F(Ports, ScriptOutputReachesTheLog)
{
    console();
    EXPECT_EQ(run("print('hello from a script')\nimport sys\nsys.stderr.write('err line\\n')", "None"), "None");
    // os.write goes past sys.stdout and its buffer. The order check below therefore also needs the
    // printed text to have reached the log before this call.
    EXPECT_EQ(run("import os\nos.write(1, b'raw\\n')", "None"), "None");
    EXPECT_TRUE(inOrder(console(), {"hello from a script", "err line", "raw"}));
}

TEST_F(Ports, MathPort)
{
    // psp_math works in single precision, so pi is the nearest float printed as a double.
    // ldexp(1.0, 200) overflows because a float ends just below 2^128, although a double could
    // hold 2^200. sqrt(-1.0) gives NaN, recognized by being unequal to itself, and log(0.0) gives
    // -inf, where the standard module raises an error. The repr also tells 0.0 from -0.0 for
    // ceil(-0.5).
    struct Case {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"psp_math.pi", "3.1415927410125732"},
        {"psp_math.e", "2.7182817459106445"},
        {"psp_math.ceil(2.5), psp_math.floor(-2.5), psp_math.ceil(-0.5)", "(3.0, -3.0, 0.0)"},
        {"psp_math.sqrt(-1.0) != psp_math.sqrt(-1.0)", "True"},
        {"psp_math.log(0.0)", "-inf"},
        {"psp_math.frexp(8.0), psp_math.modf(2.5)", "((0.5, 4), (0.5, 2.0))"},
        {"psp_math.ldexp(1.0, 200)", "OverflowError: math range error"},
        {"abs(psp_math.degrees(psp_math.radians(90.0)) - 90.0) < 1e-4", "True"},
        {"psp_math.sin('x')", "TypeError: sin(x): number argument expected, got <class 'str'> instead"},
        {"psp_math.sin('1.5') == psp_math.sin(1.5)", "True"},
        {"psp_math.sqrt(2.0)", "1.4142135381698608"},
        {"psp_math.atan2(1.0, 0.0) == psp_math.atan2(1.0, 0.0) > 1.57", "True"},
        {"psp_math.sqrt.__doc__, psp_math.frexp.__doc__", "('sqrt(x)', 'frexp(x) -> (m, e)')"},
        // The standard math stays CPython's own.
        {"math.sqrt is not psp_math.sqrt and math.floor is not psp_math.floor", "True"},
        {"math.sqrt(2.0)", "1.4142135623730951"},
        {"math.log(8, 2)", "3.0"},
        {"math.sqrt(-1)", "ValueError: math domain error"},
        {"__import__('random')._sqrt is math.sqrt", "True"},
    };
    run("import psp_math, math");
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

TEST_F(Ports, PosixPort)
{
    ASSERT_EQ(cache("data/p.bin", "0123456789"), 0);
    // The rows run in order and stat_float_times is a switch that stays set: it reads False first,
    // is then turned on, and only after that does st_mtime come back as a float. Items 6 to 9 of a
    // stat result are the size and the three times.
    struct Case {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"p.getcwd(), p.getcwdu()", "('', '')"},
        {"sorted(p.environ.items())", "[('PYTHONCASEOK', '1'), ('PYTHONOPTIMIZE', '2'), ('PYTHONPATH', ';')]"},
        {"p.system('ls')", "-1"},
        {"p.getpid()", "-1"},
        {"p.fork()", "OSError: [Errno 38] Function not implemented"},
        {"p.fdopen(1, 'x')", "ValueError: invalid file mode 'x'"},
        {"p.stat_float_times()", "False"},
        {"p.stat('data/p.bin')[6:10]", "(10, 830528, 830528, 830528)"},
        {"(p.stat_float_times(True), p.stat('data/p.bin').st_mtime, p.stat_float_times())", "(None, 830528.0, True)"},
        {"p.stat_result((1, 2, 3, 4, 5, 6, 7, 8, 9, 10)).st_ctime", "10"},
        {"p.isatty(2999)", "False"},
        {"p.strerror(2)", "'No such file or directory'"},
        {"p.error is OSError", "True"},
        {"p.chdir('nowhere')", "FileNotFoundError: [Errno 2] No such file or directory: 'nowhere'"},
    };
    run("import psp_posix as p");
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
    // The switch lives in the module, which outlasts this test, so it is put back to the value the
    // table expects at its start.
    run("p.stat_float_times(False)");

    // The first read takes bytes 0 to 3. Seeking to 2 before the end gives offset 8, so a read of
    // 9 bytes returns only the last two, '89'.
    EXPECT_EQ(run("fd = p.open('data/p.bin', p.O_RDONLY)\na = p.read(fd, 4)\np.lseek(fd, -2, 2)\nb = p.read(fd, 9)\n"
                  "st = p.fstat(fd)\np.close(fd)",
                  "(fd >= 3000, a, b, st.st_size)"),
              "(True, b'0123', b'89', 10)");
    // 3000 is in the ports' range but is not open here, so the call must fail with errno 9.
    EXPECT_EQ(eval("p.close(3000)"), "OSError: [Errno 9] Bad file descriptor");
}

// The code the build made of the ports' text is that of the text in the
// source tree, compiled: the build makes it again when the text changes.
TEST_F(Ports, BuiltInTextIsCompiledFromTheSourceTree)
{
    const vantor::PythonText& text = vantor::pythonPortsText();
    std::ifstream in(std::string(VANTOR_SOURCE_DIR) + "/src/pyports/psp_ports.py", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    // Comparing inside EXPECT_TRUE keeps both whole texts out of the failure output. A source file
    // that cannot be opened leaves an empty string and fails here too.
    EXPECT_TRUE(std::string(text.source) == file.str()) << "the build's text is not the source tree's";
    // Marshalled code can be read only by an interpreter with the same magic number, so a build
    // with another interpreter shows up here.
    EXPECT_EQ(text.magic, PyImport_GetMagicNumber());

    // Level 2 drops asserts and docstrings. The build has to use the same level, or the code
    // objects would differ although the text is the same.
    PyObject* compiled = Py_CompileStringExFlags(file.str().c_str(), "<psp_ports>", Py_file_input, nullptr, 2);
    PyObject* built = PyMarshal_ReadObjectFromString(reinterpret_cast<const char*>(text.code),
                                                     static_cast<Py_ssize_t>(text.codeSize));
    PyObject* used = vantor::pythonTextCode(text);
    // The comparisons below need real objects. On a null, error() reports the exception that the
    // failed call left.
    ASSERT_NE(compiled, nullptr) << error();
    ASSERT_NE(built, nullptr) << error();
    ASSERT_NE(used, nullptr) << error();
    EXPECT_EQ(PyObject_RichCompareBool(built, compiled, Py_EQ), 1);
    EXPECT_EQ(PyObject_RichCompareBool(used, compiled, Py_EQ), 1);
    Py_DECREF(compiled);
    Py_DECREF(built);
    Py_DECREF(used);
}

// Code made by an interpreter of another magic number, or that does not read
// back as code, is not run: the text is compiled at start instead.
TEST_F(Ports, BuiltInTextCompiledAtStartWhenItsCodeDoesNotFit)
{
    const vantor::PythonText& text = vantor::pythonPortsText();
    // Valid code that differs from the ports' own. If it were accepted in spite of its magic
    // number, the comparison in the loop would notice.
    PyObject* other = Py_CompileStringExFlags("x = 1\n", text.name, Py_file_input, nullptr, 2);
    PyObject* otherCode = other != nullptr ? PyMarshal_WriteObjectToString(other, Py_MARSHAL_VERSION) : nullptr;
    // A well-formed marshalled int. It reads back without an error but is not a code object, so
    // the type of the result has to be checked as well.
    PyObject* seven = PyLong_FromLong(7);
    PyObject* number = PyMarshal_WriteObjectToString(seven, Py_MARSHAL_VERSION);
    Py_DECREF(seven);
    ASSERT_NE(otherCode, nullptr) << error();
    ASSERT_NE(number, nullptr) << error();
    // Returns a pointer into the bytes object without copying. The cases hold such pointers, so
    // otherCode and number are released only after the loop.
    const auto bytesOf = [](PyObject* b) { return reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(b)); };
    struct Case {
        const char* what;
        vantor::PythonText text;
    };
    const Case cases[] = {
        {"another interpreter's code",
         {text.name, text.source, bytesOf(otherCode), static_cast<size_t>(PyBytes_GET_SIZE(otherCode)), text.magic + 1}},
        {"code cut short", {text.name, text.source, text.code, text.codeSize / 2, text.magic}},
        {"not code", {text.name, text.source, bytesOf(number), static_cast<size_t>(PyBytes_GET_SIZE(number)), text.magic}},
    };
    // The expected result for each case: the text compiled now, at the same level as the build's
    // code.
    PyObject* compiled = Py_CompileStringExFlags(text.source, text.name, Py_file_input, nullptr, 2);
    ASSERT_NE(compiled, nullptr) << error();
    for (const Case& c : cases) {
        PyObject* code = vantor::pythonTextCode(c.text);
        ASSERT_NE(code, nullptr) << c.what << ": " << error();
        EXPECT_EQ(PyObject_RichCompareBool(code, compiled, Py_EQ), 1) << c.what;
        Py_DECREF(code);
    }
    Py_DECREF(compiled);
    Py_DECREF(number);
    Py_DECREF(otherCode);
    Py_DECREF(other);
}

} // namespace
