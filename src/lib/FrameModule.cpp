// Module functions: frame, drawing, camera, clock, input and a few drawing
// and game-play services.
#include <Python.h>

#include <cmath>
#include <exception>

#include "lib/FrameModule.h"
#include "lib/VantorModule.h"
#include "lib/python/Binding.h"
#include "lib/graphics/Camera.h"
#include "lib/graphics/GraphicsModule.h"
#include "lib/graphics/RenderKit.h"
#include "lib/input/InputManager.h"
#include "lib/input/VantorInput.h"
#include "psp/Frame.h"
#include "psp/PspPowerLocker.h"
#include "psp/PspTarnelLog.h"
#include "psp/Utils.h"
#include "sce_display.h"
#include "sce_rtc.h"

#include <cmath>

namespace vantor {

template <typename T>
int collisionTest(T x1, T x2, T r1, T r2, T margin)
{
    if (r1 < 0 || r2 < 0) {
        throw std::exception();
    }
    T a;
    T b;
    if (x1 < x2) {
        a = x2 - r2;
        b = x1 + r1;
    } else {
        a = x1 - r1;
        b = x2 + r2;
    }
    return a + margin < b ? 0 : -1;
}

template int collisionTest<float>(float, float, float, float, float);

namespace {

int isSavingSequence = 0;
bool g_bHandleFocus = false;

}  // namespace

int vantor_render_impl(PyObject* object, PyObject* camera)
{
    RkCamera* rkCamera = RenderKit::getInstance().camera;
    if (camera != nullptr) {
        if (!Py_IS_TYPE(camera, &vantor_camera_type)) {
            PyErr_SetString(PyExc_TypeError, "Second argument must be of vantor.Camera type");
            return -1;
        }
        rkCamera = reinterpret_cast<Camera*>(camera)->usableCamera();
        if (rkCamera == nullptr) {
            return -1;
        }
    } else if (Py_IS_TYPE(object, &vantor_label_type) && label_renderOutsideAgain(object)) {
        return 0;
    }
    if (RkCameraBeginUpdate(rkCamera) == nullptr) {
        TN_LOG_WARNING("WARNING: could not begin camera update\n");
        return 0;
    }
    static PyObject* renderName = PyUnicode_InternFromString("render");
    if (renderName == nullptr) {
        RkCameraEndUpdate(rkCamera);
        return -1;
    }
    const unsigned generation = RenderKit::getInstance().getGeneration();
    const bool image = Py_IS_TYPE(object, &vantor_image_type);
    bool kept = image;
    PyObject* result = image                                 ? image_renderExact(object)
                       : Py_IS_TYPE(object, &vantor_label_type) ? label_renderExact(object, kept)
                                                                : PyObject_CallMethodNoArgs(object, renderName);
    // A render method that stopped the kit took the update (and the main
    // camera) with it.
    if (RenderKit::getInstance().getGeneration() == generation) {
        RkCameraEndUpdate(rkCamera);
    }
    if (result == nullptr) {
        return -1;
    }
    Py_DECREF(result);
    // What was drawn stays alive until the frame has been shown (an image's
    // own render keeps what it drew, a label's what it drew).
    if (!kept) {
        RenderKit::getInstance().addTemporaryRef(object);
    }
    return 0;
}

namespace {

// ---- drawing and screen ----

PyObject* vantor_clear(PyObject*, PyObject*)
{
    vantor_rkClear();
    Py_RETURN_NONE;
}

PyObject* vantor_render(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"renderObject", "camera", nullptr};
    PyObject* object = nullptr;
    PyObject* camera = nullptr;
    // render(object), the usual call, without the parser.
    if (kwds == nullptr && PyTuple_GET_SIZE(args) == 1) {
        object = PyTuple_GET_ITEM(args, 0);
    } else if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|O:render", const_cast<char**>(keywords), &object,
                                            &camera)) {
        return nullptr;
    }
    if (vantor_render_impl(object, camera) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// render called the vector way: render(object), the usual call, without an
// argument tuple; others as a keyword call.
PyObject* vantor_renderFast(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    if (kwnames == nullptr && nargs == 1) {
        if (vantor_render_impl(args[0], nullptr) < 0) {
            return nullptr;
        }
        Py_RETURN_NONE;
    }
    return viaTuple<vantor_render>(module, args, nargs, kwnames);
}

PyObject* vantor_flip(PyObject*, PyObject*)
{
    vantor_flip_impl();
    Py_RETURN_NONE;
}

PyObject* vantor_initRenderKit(PyObject*, PyObject*)
{
    RenderKit::getInstance().init();
    Py_RETURN_NONE;
}

PyObject* vantor_shutdownRenderKit(PyObject*, PyObject*)
{
    RenderKit::getInstance().shutdown();
    Py_RETURN_NONE;
}

PyObject* vantor_syncDraw(PyObject*, PyObject*)
{
    int result = sceGeDrawSync(0);
    if (result < 0) {
        TN_LOG_ERROR("sceGeDrawSync() failed (error = 0x%X)", static_cast<unsigned>(result));
    }
    Py_RETURN_NONE;
}

PyObject* vantor_screenWidth(PyObject*, PyObject*)
{
    return PyLong_FromLong(RenderKit::getInstance().width);
}

PyObject* vantor_screenHeight(PyObject*, PyObject*)
{
    return PyLong_FromLong(RenderKit::getInstance().height);
}

PyObject* vantor_screenDepth(PyObject*, PyObject*)
{
    return PyLong_FromLong(RenderKit::getInstance().depth);
}

PyObject* vantor_screenWidthHeightDepth(PyObject*, PyObject*)
{
    RenderKit& kit = RenderKit::getInstance();
    return Py_BuildValue("(iii)", kit.width, kit.height, kit.depth);
}

PyObject* vantor_saveScreenshot(PyObject*, PyObject*)
{
    Py_RETURN_NONE;
}

PyObject* vantor_setIsSavingSequence(PyObject*, PyObject* arg)
{
    long value = 0;
    if (!intArgument(arg, PyExc_TypeError, "Expected an int/bool value to set isSavingSequence.", value)) {
        return nullptr;
    }
    isSavingSequence = static_cast<int>(value);
    Py_RETURN_NONE;
}

PyObject* vantor_getIsSavingSequence(PyObject*, PyObject*)
{
    return PyLong_FromLong(isSavingSequence);
}

PyObject* vantor_enableFocusHandling(PyObject*, PyObject* arg)
{
    long value = 0;
    if (!intArgument(arg, PyExc_TypeError, "Expected an int/bool value to set FocusHandling value", value)) {
        return nullptr;
    }
    g_bHandleFocus = value > 0;
    Py_RETURN_NONE;
}

// ---- camera ----

PyObject* cameraTuple(const RkV3d* position)
{
    if (position == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Camera (RK) not initialized");
        return nullptr;
    }
    return Py_BuildValue("(fff)", static_cast<double>(position->x), static_cast<double>(position->y),
                         static_cast<double>(position->z));
}

PyObject* vantor_getCameraPos(PyObject*, PyObject*)
{
    return cameraTuple(RenderKit::getInstance().getCameraPos());
}

PyObject* vantor_getCameraDefaultPos(PyObject*, PyObject*)
{
    return cameraTuple(RenderKit::getInstance().getCameraDefaultPos());
}

PyObject* vantor_setCameraPos(PyObject*, PyObject* args)
{
    RkV3d position = {0.0f, 0.0f, 0.0f};
    if (!PyArg_ParseTuple(args, "(fff):setCameraPos", &position.x, &position.y, &position.z)) {
        return nullptr;
    }
    RenderKit::getInstance().setCameraPos(&position);
    Py_RETURN_NONE;
}

// ---- frame clock and time ----

PyObject* vantor_getFrame(PyObject*, PyObject*)
{
    return PyLong_FromLong(frame_getFrame());
}

PyObject* vantor_resetFrameCount(PyObject*, PyObject*)
{
    frame_resetFrameCount();
    Py_RETURN_NONE;
}

PyObject* vantor_incrementFrame(PyObject*, PyObject*)
{
    frame_incrementFrame();
    Py_RETURN_NONE;
}

PyObject* vantor_getLastFrameDuration(PyObject*, PyObject*)
{
    return PyFloat_FromDouble(frame_getLastFrameDuration());
}

PyObject* vantor_getLastFrameRealDuration(PyObject*, PyObject*)
{
    return PyFloat_FromDouble(frame_getLastFrameRealDuration());
}

PyObject* vantor_getLastFrameTime(PyObject*, PyObject*)
{
    return PyFloat_FromDouble(frame_getLastFrameTime());
}

PyObject* vantor_toggleShowFps(PyObject*, PyObject*)
{
    frame_toggleShowFps();
    Py_RETURN_NONE;
}

// The float value of a number argument; false with the interpreter's error.
bool numberArgument(PyObject* arg, float& value)
{
    double v = PyFloat_AsDouble(arg);
    if (v == -1.0 && PyErr_Occurred()) {
        return false;
    }
    value = static_cast<float>(v);
    return true;
}

// Passes a number argument to a frame-clock setter.
PyObject* setFrameValue(PyObject* arg, void (*set)(float), const char* function)
{
    float value = 0.0f;
    if (!numberArgument(arg, value)) {
        return nullptr;
    }
    if (!std::isfinite(value)) {
        PyErr_Format(PyExc_ValueError, "%s: the value must be a finite number", function);
        return nullptr;
    }
    set(value);
    Py_RETURN_NONE;
}

PyObject* vantor_setFakeFrameDuration(PyObject*, PyObject* arg)
{
    return setFrameValue(arg, frame_setFakeFrameDuration, "setFakeFrameDuration");
}

PyObject* vantor_getFakeFrameDuration(PyObject*, PyObject*)
{
    return PyFloat_FromDouble(frame_getFakeFrameDuration());
}

PyObject* vantor_fakeCurrentFrame(PyObject*, PyObject*)
{
    frame_fakeCurrentFrame();
    Py_RETURN_NONE;
}

PyObject* vantor_setFrameMultiplier(PyObject*, PyObject* arg)
{
    return setFrameValue(arg, frame_setFrameMultiplier, "setFrameMultiplier");
}

PyObject* vantor_getFrameMultiplier(PyObject*, PyObject*)
{
    return PyFloat_FromDouble(frame_getFrameMultiplier());
}

PyObject* vantor_clock(PyObject*, PyObject*)
{
    return PyFloat_FromDouble(static_cast<double>(static_cast<unsigned long>(frame_clock())));
}

PyObject* vantor_time(PyObject*, PyObject*)
{
    return PyFloat_FromDouble(frame_time());
}

PyObject* vantor_sleep(PyObject*, PyObject* arg)
{
    float seconds = 0.0f;
    if (!numberArgument(arg, seconds)) {
        return nullptr;
    }
    if (seconds > 0.0f && !(frame_time() + seconds < frame_lastTime())) {
        PyErr_SetString(PyExc_OverflowError,
                        std::isinf(seconds) ? "sleep length is too large: an infinite sleep never ends"
                                            : "sleep length is too large: it would end past the clock's last time");
        return nullptr;
    }
    PowerLocker lock;
    VANTOR_BEGIN_ALLOW_THREADS
    frame_sleep(seconds);
    VANTOR_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyObject* vantor_getDate(PyObject*, PyObject*)
{
    SceRtcDateTime now = {};
    sceRtcGetCurrentClockLocalTime(&now);
    char text[32];
    snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
             now.second);
    return PyUnicode_FromString(text);
}

PyObject* vantor_srand(PyObject*, PyObject* args)
{
    int seed = 0;
    if (!PyArg_ParseTuple(args, "i:srand", &seed)) {
        return nullptr;
    }
    vantor::srand(static_cast<unsigned>(seed));
    Py_RETURN_NONE;
}

// ---- input ----

PyObject* vantor_getKeyState(PyObject*, PyObject* arg)
{
    long mask = 0;
    if (!intArgument(arg, PyExc_ValueError, "Invalid argument for getKeyState, expected integer value", mask)) {
        return nullptr;
    }
    int down = InputManager::getInstance()->getKeyState(mask);
    if (down < 0) {
        return nullptr;
    }
    return PyBool_FromLong(down);
}

PyObject* vantor_setKeyStateOverride(PyObject*, PyObject* arg)
{
    if (arg == Py_None) {
        InputManager::getInstance()->setKeyStateOverride(nullptr);
    } else if (PyCallable_Check(arg)) {
        InputManager::getInstance()->setKeyStateOverride(arg);
    } else {
        PyErr_SetString(PyExc_TypeError, "parameter must be callable");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* vantor_getAnalogAxes(PyObject*, PyObject*)
{
    float x = 0.0f;
    float y = 0.0f;
    VantorInput::getInstance()->getAxes(x, y);
    return Py_BuildValue("(ff)", static_cast<double>(x), static_cast<double>(y));
}

PyObject* vantor_setAnalogForDigital(PyObject*, PyObject* arg)
{
    if (!PyBool_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "Expected a bool value for setAnalogForDigital");
        return nullptr;
    }
    VantorInput::getInstance()->setUseAnalogForDigital(arg == Py_True);
    Py_RETURN_NONE;
}

PyObject* vantor_dispatchMessages(PyObject*, PyObject*)
{
    VantorInput::getInstance()->dispatchMessages();
    Py_RETURN_NONE;
}

// ---- drawing and game-play services ----

PyObject* vantor_collisionTest(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"x1", "x2", "r1", "r2", "margin", nullptr};
    float x1 = 0.0f;
    float x2 = 0.0f;
    float r1 = 0.0f;
    float r2 = 0.0f;
    float margin = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ffff|f:collisionTest", const_cast<char**>(keywords), &x1, &x2, &r1, &r2,
                                     &margin)) {
        return nullptr;
    }
    int result = 0;
    try {
        result = collisionTest<float>(x1, x2, r1, r2, margin);
    } catch (const std::exception&) {
        PyErr_SetString(PyExc_ValueError, "r1 and r2 must be positive");
        return nullptr;
    }
    return PyBool_FromLong(result != 0);
}

}  // namespace

PyMethodDef vantorFrameMethods[] = {
    {"clear", vantor_clear, METH_VARARGS, "Clears the screen to black."},
    {"initRenderKit", vantor_initRenderKit, METH_VARARGS, "Starts graphics (once)."},
    {"shutdownRenderKit", vantor_shutdownRenderKit, METH_VARARGS, "Stops graphics."},
    {"flip", vantor_flip, METH_VARARGS, "Shows the frame at the next vertical blank."},
    {"render", KW(vantor_renderFast), METH_FASTCALL | METH_KEYWORDS,
     "render(renderObject[, camera]): calls renderObject.render() inside an update of the main camera, or of "
     "camera, which must be a vantor.Camera (anything else, None too, raises TypeError)."},
    {"syncDraw", vantor_syncDraw, METH_NOARGS, "Waits for drawing to finish."},
    {"getFrame", vantor_getFrame, METH_NOARGS, "The frame number."},
    {"resetFrameCount", vantor_resetFrameCount, METH_NOARGS, "Resets the frame number."},
    {"incrementFrame", vantor_incrementFrame, METH_NOARGS, "Ends a frame of the frame clock."},
    {"getLastFrameDuration", vantor_getLastFrameDuration, METH_NOARGS, "The last frame's game time, in seconds."},
    {"getLastFrameRealDuration", vantor_getLastFrameRealDuration, METH_NOARGS,
     "The last frame's real time, in seconds."},
    {"getLastFrameTime", vantor_getLastFrameTime, METH_NOARGS, "The game time so far, in seconds."},
    {"toggleShowFps", vantor_toggleShowFps, METH_NOARGS, "Toggles the frame-rate log."},
    {"setFakeFrameDuration", vantor_setFakeFrameDuration, METH_O,
     "Forces the game time of every frame (negative: real time)."},
    {"getFakeFrameDuration", vantor_getFakeFrameDuration, METH_NOARGS, "The forced frame duration."},
    {"fakeCurrentFrame", vantor_fakeCurrentFrame, METH_NOARGS, "The next frame counts no game time."},
    {"setFrameMultiplier", vantor_setFrameMultiplier, METH_O, "Sets the game-time speed."},
    {"getFrameMultiplier", vantor_getFrameMultiplier, METH_NOARGS, "The game-time speed."},
    {"sleep", vantor_sleep, METH_O, "Waits for a number of seconds."},
    {"clock", vantor_clock, METH_VARARGS, "Microseconds of the system clock."},
    {"time", vantor_time, METH_VARARGS, "The current time in seconds."},
    {"getDate", vantor_getDate, METH_NOARGS, "The local date and time as YYYYMMDDhhmmss."},
    {"srand", vantor_srand, METH_VARARGS, "Seeds the random generator."},
    {"screenWidth", vantor_screenWidth, METH_NOARGS, "Screen width in pixels."},
    {"screenHeight", vantor_screenHeight, METH_NOARGS, "Screen height in pixels."},
    {"screenDepth", vantor_screenDepth, METH_NOARGS, "Screen depth in bits per pixel."},
    {"screenWidthHeightDepth", vantor_screenWidthHeightDepth, METH_NOARGS, "(width, height, depth)."},
    {"saveScreenshot", vantor_saveScreenshot, METH_O, "Does nothing on this platform."},
    {"getIsSavingSequence", vantor_getIsSavingSequence, METH_NOARGS, "The saving-sequence value."},
    {"setIsSavingSequence", vantor_setIsSavingSequence, METH_O, "Sets the saving-sequence value."},
    {"getCameraPos", vantor_getCameraPos, METH_NOARGS, "The main camera's position."},
    {"setCameraPos", vantor_setCameraPos, METH_VARARGS, "setCameraPos((x, y, z)): moves the main camera."},
    {"getCameraDefaultPos", vantor_getCameraDefaultPos, METH_VARARGS, "The main camera's default position."},
    {"getKeyState", vantor_getKeyState, METH_O, "Whether the key mask is down now."},
    {"setKeyStateOverride", vantor_setKeyStateOverride, METH_O,
     "Replaces the controller with a callable(mask) -> bool (None removes it)."},
    {"getAnalogAxes", vantor_getAnalogAxes, METH_NOARGS, "(x, y) of the analog stick."},
    {"setAnalogForDigital", vantor_setAnalogForDigital, METH_O, "Whether the stick counts as the d-pad."},
    {"dispatchMessages", vantor_dispatchMessages, METH_VARARGS, "Dispatches controller messages."},
    {"enableFocusHandling", vantor_enableFocusHandling, METH_O, "Sets the focus-handling flag."},
    {"collisionTest", KW(vantor_collisionTest), METH_VARARGS | METH_KEYWORDS,
     "collisionTest(x1, x2, r1, r2, margin=0.0): True when the spans do not overlap by more than margin."},
    {nullptr, nullptr, 0, nullptr},
};


const ModulePart kFramePart = {vantorFrameMethods, nullptr};

}  // namespace vantor
