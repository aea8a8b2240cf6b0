// vantor.Application and the frame functions inside an embedded interpreter
// with the module vantor and the rendering service.
#include <Python.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "VantorModuleTables.h"
#include "lib/Application.h"
#include "lib/PythonHost.h"
#include "lib/VantorModule.h"
#include "lib/graphics/RenderKit.h"
#include "psp/CallbackHandler.h"
#include "psp/Frame.h"
#include "psp/MemStickManager.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_ctrl.h"
#include "pspcontrol/control_display.h"
#include "sce_io.h"
#include "sce_kernel.h"

// LeakSanitizer looks this hook up by its C name, so extern "C" must stay. Leaks with
// libpython3.11 in their allocation stack are ignored, because nothing here finalises the
// interpreter and its objects live until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\n";
}

namespace {

namespace fs = std::filesystem;
using vantor::Application;

// Set by recordCamera from inside a script call. The render test clears it first, so a render that
// is never called fails as well.
bool cameraWasCurrent = false;

// Scripts call this as a render method. The null comparison matters: if the kit's camera and the
// current camera were both null, the first comparison alone would hold.
PyObject* recordCamera(PyObject*, PyObject*)
{
    cameraWasCurrent = RkCameraGetCurrentCamera() == vantor::RenderKit::getInstance().camera &&
                       RkCameraGetCurrentCamera() != nullptr;
    Py_RETURN_NONE;
}

// PyCFunction_New keeps a pointer to this definition and copies nothing, so it has to live as long
// as the function object does.
PyMethodDef recordCameraDef = {"recordCamera", recordCamera, METH_NOARGS, nullptr};

// The tests share one interpreter and one __main__, so names defined by one test stay visible to
// the next. Tests that create Application objects must also let them go, because instanceCount is
// compared with absolute numbers.
class AppModule : public ::testing::Test {
protected:
    static fs::path data;

    static void SetUpTestSuite()
    {
        // The interpreter outlives the suite, so when the suite runs again in the same process it
        // is kept instead of being started twice.
        if (Py_IsInitialized()) {
            return;
        }
        data = fs::temp_directory_path() / ("vantor-app-" + std::to_string(::getpid()));
        fs::remove_all(data);
        fs::create_directories(data);
        // Empty classes are enough, as no test here calls anything on Skin, MediaBank or Options.
        std::ofstream(data / "skin.py") << "class Skin(dict):\n    pass\n";
        std::ofstream(data / "mediabank.py") << "class MediaBank(object):\n    pass\n";
        std::ofstream(data / "options.py") << "class Options(object):\n    pass\n";
        vantor::RenderKit::getInstance().init();
        // Each ASSERT returns from this function on failure, so no later step runs on an
        // interpreter that did not start.
        ASSERT_EQ(vantor::registerVantorModule(vantor::vantorModuleTables()), 0);
        ASSERT_EQ(vantor::initPython(data.string()), 0);
        ASSERT_EQ(vantor::initvantor(), 0);
        PyObject* function = PyCFunction_New(&recordCameraDef, nullptr);
        ASSERT_NE(function, nullptr);
        // AddModule returns a borrowed reference, and AddObject takes over the one to function
        // when it succeeds, so neither is released here.
        PyObject* main = PyImport_AddModule("__main__");
        ASSERT_EQ(PyModule_AddObject(main, "recordCamera", function), 0);
        ASSERT_TRUE(run("import gc, vantor\n"));
    }

    static void TearDownTestSuite() { fs::remove_all(data); }

    // Runs statements in __main__; false (error printed) when they raise.
    static bool run(const std::string& code)
    {
        if (PyRun_SimpleString(code.c_str()) != 0) {
            return false;
        }
        return true;
    }

    // Evaluates one expression in __main__, where run leaves its names. It must give an int or a
    // bool; True arrives as 1, which is how the tests check whole conditions. An expression that
    // raises gives -999.
    static long value(const std::string& expression)
    {
        PyObject* main = PyImport_AddModule("__main__");
        PyObject* globals = PyModule_GetDict(main);
        PyObject* result = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
        if (result == nullptr) {
            // Printing also clears the pending exception, which would otherwise disturb the next
            // call into Python.
            PyErr_Print();
            return -999;
        }
        long v = PyLong_AsLong(result);
        Py_DECREF(result);
        return v;
    }
};

fs::path AppModule::data;

TEST_F(AppModule, CyclesAreCollectedAndTheCountReturnsToZero)
{
    // Each round makes two instances that hold each other: a reaches b through peer, and b reaches
    // a through setNextSubApplication. With the collector off, reference counts alone free none of
    // them, so 1000 rounds leave 2000 instances.
    ASSERT_TRUE(run("import gc, vantor\n"
                    "gc.disable()\n"
                    "class A(vantor.Application):\n"
                    "    pass\n"
                    "apps = []\n"
                    "for i in range(1000):\n"
                    "    a, b = A(), A()\n"
                    "    a.peer = b\n"
                    "    b.setNextSubApplication(a)\n"
                    "    a._bind(0x10, b.enter)\n"
                    "    b._disableBindings()\n"
                    "del a, b\n"));
    EXPECT_EQ(Application::instanceCount, 2000);
    EXPECT_NE(Application::mediaBankClass, nullptr);
    ASSERT_TRUE(run("gc.enable()\ngc.collect()\n"));
    EXPECT_EQ(Application::instanceCount, 0);
    EXPECT_EQ(Application::mediaBankClass, nullptr) << "the last instance drops the classes";
    // A new first instance fetches them again.
    ASSERT_TRUE(run("keep = A()\n"));
    EXPECT_EQ(Application::instanceCount, 1);
    EXPECT_NE(Application::mediaBankClass, nullptr);
    // If the second __init__ were counted, the count would be 2 here and deleting the one object
    // would leave 1.
    ASSERT_TRUE(run("keep.__init__()\ndel keep\n"));
    EXPECT_EQ(Application::instanceCount, 0) << "a second __init__ is not counted twice";
}

TEST_F(AppModule, ClockCountsPastTwoToTheThirtyOne)
{
    // With the offset at zero, the clock read below is the plain one, and the difference moves it
    // to 2147483648 + 1000000.
    psp::control::setClockOffset(0);
    // The counter a second past 2^31 microseconds.
    psp::control::setClockOffset(0x80000000u + 1000000u - sceKernelLibcClock());
    // As a signed 32-bit number this reading would be negative and fail the lower bound. The upper
    // bound leaves almost a minute for a slow run.
    EXPECT_EQ(value("2**31 < vantor.clock() < 2**31 + 60 * 10**6"), 1);
    psp::control::setClockOffset(0);
}

TEST_F(AppModule, RegistrationPutsTheControllerInAnalogMode)
{
    // The test sets no mode itself; it reads what the setup has left behind.
    EXPECT_EQ(psp::control::padSamplingMode(), 1);
}

TEST_F(AppModule, InstanceWithoutInitIsNotCounted)
{
    ASSERT_TRUE(run("class Skip(vantor.Application):\n"
                    "    def __init__(self):\n"
                    "        pass\n"
                    "s = Skip()\n"));
    EXPECT_EQ(Application::instanceCount, 0);
    ASSERT_TRUE(run("del s\n"));
    // Destruction has to skip the uncounted object too, or the count would fall to -1.
    EXPECT_EQ(Application::instanceCount, 0);
}

TEST_F(AppModule, RenderRunsInsideTheCameraUpdate)
{
    cameraWasCurrent = false;
    // recordCamera takes no arguments, and staticmethod hands it out without adding the instance.
    ASSERT_TRUE(run("class Drawn(object):\n"
                    "    render = staticmethod(recordCamera)\n"
                    "vantor.render(Drawn())\n"));
    EXPECT_TRUE(cameraWasCurrent);
    EXPECT_EQ(RkCameraGetCurrentCamera(), nullptr) << "the update is ended";
    ASSERT_TRUE(run("class Bad(object):\n"
                    "    def render(self):\n"
                    "        raise KeyError(1)\n"
                    "try:\n"
                    "    vantor.render(Bad())\n"
                    "except KeyError:\n"
                    "    pass\n"));
    EXPECT_EQ(RkCameraGetCurrentCamera(), nullptr) << "ended after a raising render too";
    ASSERT_TRUE(run("vantor.flip()\n"));
}

TEST_F(AppModule, FlipShowsTheClearedFrame)
{
    // Earlier tests have shown frames too, so only the difference counts: one flip, one new
    // serial.
    auto before = psp::control::shownFrameCount();
    ASSERT_TRUE(run("vantor.clear()\nvantor.flip()\n"));
    psp::control::Frame frame = psp::control::shownFrame();
    EXPECT_EQ(frame.serial, before + 1);
    ASSERT_EQ(frame.width, 480);
    // First, middle and last positions on both axes, so a clear that covers only part of the frame
    // is noticed.
    for (int y : {0, 135, 271}) {
        for (int x : {0, 240, 479}) {
            EXPECT_EQ(frame.at(x, y), 0xFF000000u) << x << "," << y;
        }
    }
}

TEST_F(AppModule, FrozenLoopOnlyCountsFrames)
{
    ASSERT_TRUE(run("calls = []\n"
                    "class U(vantor.Application):\n"
                    "    def update(self):\n"
                    "        calls.append(1)\n"
                    "        return True\n"
                    "u = U()\n"));
    const int frame = vantor::frame_getFrame();
    auto shown = psp::control::shownFrameCount();
    // The switch is static and holds for every Application, so it has to be off again before the
    // last mainLoop call.
    Application::freezeMainLoop = true;
    EXPECT_EQ(value("u.mainLoop() and len(calls)"), 0);
    EXPECT_EQ(value("u.mainLoop() and len(calls)"), 0);
    Application::freezeMainLoop = false;
    EXPECT_EQ(vantor::frame_getFrame(), frame + 2);
    EXPECT_EQ(psp::control::shownFrameCount(), shown) << "nothing is shown while frozen";
    // The and expression gives 1 only if mainLoop returned true and update ran exactly once, so
    // the two frozen calls left no update behind.
    EXPECT_EQ(value("u.mainLoop() and len(calls)"), 1);
    ASSERT_TRUE(run("del u\n"));
}

TEST_F(AppModule, RaisingMemoryStickCallbackEndsMain)
{
    // update ends the loop by itself after five frames, so the test finishes even if the exception
    // is lost. leave writes into the same list, which shows whether it was called.
    ASSERT_TRUE(run("frames = []\n"
                    "def onStick(inserted):\n"
                    "    raise ValueError('stick %s' % inserted)\n"
                    "vantor.setMemoryStickInsertionCallback(onStick)\n"
                    "class M(vantor.Application):\n"
                    "    def update(self):\n"
                    "        frames.append(1)\n"
                    "        return len(frames) < 5\n"
                    "    def leave(self):\n"
                    "        frames.append('leave')\n"));
    // The change is reported before main starts; the script callback runs later, from within the
    // loop.
    vantor::CallbackHandler::msFunction(1, SCE_MS_CB_INSERTED, nullptr);
    ASSERT_TRUE(run("try:\n"
                    "    M().main()\n"
                    "    result = 'no error'\n"
                    "except ValueError as e:\n"
                    "    result = str(e)\n"
                    "vantor.setMemoryStickInsertionCallback(None)\n"));
    // The word True shows that the callback receives a bool; an int would have given 'stick 1'.
    EXPECT_EQ(value("result == 'stick True'"), 1);
    EXPECT_EQ(value("frames == [1]"), 1) << "the frame is shown, then main ends without mainStop";
    EXPECT_FALSE(PyErr_Occurred());
    vantor::CallbackHandler::msFunction(1, SCE_MS_CB_EJECTED, nullptr);
    EXPECT_TRUE(vantor::MemStickManager::getInstance()->checkMemStickCallback()) << "no script callback";
}

}  // namespace
