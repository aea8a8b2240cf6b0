/*
 * Turns raw held-or-not readings into per-frame pressed, went-down and went-up flags, with
 * optional auto-repeat. State is stored by button mask, so names with equal masks share one
 * record. Construction sets the masks and registers them; after that, update() refreshes the
 * device, reads each mask from the device or a Python override, and advances its record. Queries
 * through isKeyInState see the result of the last update. Failures are reported as Python
 * exceptions beside a -1, null or false return.
 */
#include "lib/input/InputManager.h"

#include <cmath>

#include "lib/input/VantorInput.h"
#include "psp/Frame.h"

namespace vantor {

// Pairs a field's name as text with a pointer to that field, so the two cannot drift apart.
#define KEY_NAME(n) {#n, &InputManager::n}
// Registration walks this table, so a new key field needs an entry here and a larger array size,
// or its mask gets no record unless another name shares it.
const InputManager::KeyName InputManager::keyNames[36] = {
    KEY_NAME(UP),
    KEY_NAME(DOWN),
    KEY_NAME(LEFT),
    KEY_NAME(RIGHT),
    KEY_NAME(MENU_VALIDATE),
    KEY_NAME(MENU_QUIT),
    KEY_NAME(ACTION),
    KEY_NAME(SHOOT_CELLS),
    KEY_NAME(PAUSE),
    KEY_NAME(LEFT_TRIGGER),
    KEY_NAME(RIGHT_TRIGGER),
    KEY_NAME(BUTTON_CROSS),
    KEY_NAME(BUTTON_TRIANGLE),
    KEY_NAME(BUTTON_CIRCLE),
    KEY_NAME(BUTTON_SQUARE),
    KEY_NAME(BUTTON_START),
    KEY_NAME(BUTTON_SELECT),
    KEY_NAME(SAMPLE_ACTION_1),
    KEY_NAME(SAMPLE_ACTION_2),
    KEY_NAME(SAMPLE_ACTION_3),
    KEY_NAME(SAMPLE_ACTION_4),
    KEY_NAME(SAMPLE_ACTION_5),
    KEY_NAME(SAMPLE_ACTION_6),
    KEY_NAME(SAMPLE_QUIT),
    KEY_NAME(DEBUG_MODIFIER),
    KEY_NAME(TAKE_SCREENSHOT),
    KEY_NAME(QUIT_APPLICATION),
    KEY_NAME(UNLOCK_ALL_KEY),
    KEY_NAME(START_CPP_PROFILER_SESSION),
    KEY_NAME(STOP_CPP_PROFILER_SESSION),
    KEY_NAME(START_LOOPS_PROFILING),
    KEY_NAME(STOP_LOOPS_PROFILING),
    KEY_NAME(TOGGLE_FPS),
    KEY_NAME(CONTINUE),
    KEY_NAME(PARX_VIEWER_PAUSE),
    KEY_NAME(PARX_VIEWER_RESTART),
};
#undef KEY_NAME

InputManager::InputManager()
    : autoRepeatRate(0.2f),
      autoRepeatDelay(0.5f),
      keyStateOverride(nullptr),
      UP(0x10),
      DOWN(0x40),
      LEFT(0x80),
      RIGHT(0x20),
      MENU_VALIDATE(0x4000),
      MENU_QUIT(0x1000),
      ACTION(0x4000),
      SHOOT_CELLS(0x8000),
      PAUSE(0x8),
      LEFT_TRIGGER(0x100),
      RIGHT_TRIGGER(0x200),
      BUTTON_CROSS(0x4000),
      BUTTON_TRIANGLE(0x1000),
      BUTTON_CIRCLE(0x2000),
      BUTTON_SQUARE(0x8000),
      BUTTON_START(0x8),
      BUTTON_SELECT(0x1),
      SAMPLE_ACTION_1(0x4000),
      SAMPLE_ACTION_2(0x2000),
      SAMPLE_ACTION_3(0x1000),
      SAMPLE_ACTION_4(0x8000),
      SAMPLE_ACTION_5(0x100),
      SAMPLE_ACTION_6(0x200),
      SAMPLE_QUIT(0x8),
      DEBUG_MODIFIER(0x100),
      TAKE_SCREENSHOT(0x200),
      QUIT_APPLICATION(0x40000),
      UNLOCK_ALL_KEY(0x40000),
      START_CPP_PROFILER_SESSION(0x4000),
      STOP_CPP_PROFILER_SESSION(0x2000),
      START_LOOPS_PROFILING(0x8000),
      STOP_LOOPS_PROFILING(0x1000),
      TOGGLE_FPS(0x10),
      CONTINUE(0x200),
      PARX_VIEWER_PAUSE(0x2000),
      PARX_VIEWER_RESTART(0x4000)
{
    // Has to run after the masks are set, because they are the map's keys.
    initKeyStateMap();
}

InputManager::~InputManager()
{
    keyStates.clear();
    // Singletons outlive the interpreter: the override is dropped only
    // while the interpreter still runs.
    if (keyStateOverride != nullptr && Py_IsInitialized()) {
        Py_DECREF(keyStateOverride);
    }
    keyStateOverride = nullptr;
}

// Equal masks collapse into one record: the 36 default names yield 13 entries, with ACTION,
// BUTTON_CROSS and MENU_VALIDATE all sharing 0x4000.
void InputManager::initKeyStateMap()
{
    for (const KeyName& key : keyNames) {
        keyStates[this->*key.mask] = KeyState();
    }
}

InputManager::KeyState* InputManager::getKey(long mask)
{
    auto it = keyStates.find(mask);
    if (it == keyStates.end()) {
        PyErr_Format(PyExc_ValueError, "Key %ld not registered", mask);
        return nullptr;
    }
    return &it->second;
}

// Returns 1 or 0, or -1 with ValueError set for an unregistered mask or unknown state. Callers
// must test for a negative value, since -1 also reads as true.
int InputManager::isKeyInState(long mask, int state)
{
    KeyState* key = getKey(mask);
    if (key == nullptr) {
        return -1;
    }
    switch (state) {
    case PRESSED:
        return key->pressed ? 1 : 0;
    case WENT_DOWN:
        return key->wentDown ? 1 : 0;
    case WENT_UP:
        return key->wentUp ? 1 : 0;
    default:
        PyErr_Format(PyExc_ValueError, "%s (%d)", "isKeyInState was called on an invalid state", state);
        return -1;
    }
}

// Returns 1 when held, 0 when not, and -1 with an exception set. The override is called with the
// mask as its one argument and must return True or False itself; an integer 1 is rejected.
int InputManager::getKeyState(long mask)
{
    if (keyStateOverride == nullptr) {
        return VantorInput::getInstance()->readKeyState(static_cast<int>(mask)) ? 1 : 0;
    }
    PyObject* args = Py_BuildValue("(i)", static_cast<int>(mask));
    if (args == nullptr) {
        return -1;
    }
    PyObject* result = PyObject_Call(keyStateOverride, args, nullptr);
    Py_DECREF(args);
    if (result == Py_True || result == Py_False) {
        int down = result == Py_True ? 1 : 0;
        Py_DECREF(result);
        return down;
    }
    // Anything but True or False, an exception included: the override is
    // broken. Its own exception, if any, becomes the context.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Takes the pending exception out of the interpreter before a new one is raised, so it can be
    // attached below. If the override merely returned a wrong value, all three pointers stay null.
    PyErr_Fetch(&type, &value, &traceback);
    Py_XDECREF(result);
    if (type != nullptr) {
        PyErr_NormalizeException(&type, &value, &traceback);
        if (traceback != nullptr && value != nullptr) {
            PyException_SetTraceback(value, traceback);
        }
    }
    PyErr_SetString(PyExc_TypeError, "Invalid keyStateOverride function");
    if (value != nullptr) {
        PyObject* t2 = nullptr;
        PyObject* v2 = nullptr;
        PyObject* tb2 = nullptr;
        // Attaching a context needs a real exception instance, so the new TypeError is fetched,
        // normalized and then put back.
        PyErr_Fetch(&t2, &v2, &tb2);
        PyErr_NormalizeException(&t2, &v2, &tb2);
        PyException_SetContext(v2, value);  // steals value
        value = nullptr;
        PyErr_Restore(t2, v2, tb2);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return -1;
}

// Advances one record by a frame. With auto-repeat on, the default 0.5 delay and 0.2 rate, and
// frames of 0.25 s, wentDown is set on the press, again when the timer reaches 0.5, and again on
// the third frame, where 0.25 exceeds the rate and 0.05 is carried over.
void InputManager::updateKey(KeyState& key, bool down, float frameDuration)
{
    const bool was = key.pressed;
    if (!down) {
        key.timer = 0.0f;
        key.pressed = false;
        key.wentDown = false;
        key.repeating = false;
        // True for a single frame, since pressed is already false at the next update.
        key.wentUp = was;
        return;
    }
    key.pressed = true;
    key.wentUp = false;
    if (!key.autoRepeat) {
        key.wentDown = !was;
        return;
    }
    key.timer += frameDuration;
    if (!key.repeating) {
        if (key.timer >= autoRepeatDelay) {
            // Keeps the time beyond the delay, so it counts towards the first repeat interval.
            key.timer -= autoRepeatDelay;
            key.repeating = true;
            key.wentDown = true;
        } else {
            key.wentDown = !was;
        }
    } else if (key.timer >= autoRepeatRate) {
        // The remainder drops whole missed intervals: a timer of 0.5 at rate 0.2 leaves about 0.1
        // and gives one repeat, not two.
        key.timer = fmodf(key.timer, autoRepeatRate);
        key.wentDown = true;
    } else {
        key.wentDown = !was;
    }
}

// The device is refreshed before any key is read, and one duration serves all keys. On false, the
// exception is still pending and the keys not yet visited keep their previous state.
bool InputManager::update()
{
    VantorInput::getInstance()->update();
    const float frameDuration = frame_getLastFrameDuration();
    for (auto& entry : keyStates) {
        int down = getKeyState(entry.first);
        if (down < 0) {
            return false;
        }
        updateKey(entry.second, down != 0, frameDuration);
    }
    return true;
}

void InputManager::setKeyStateOverride(PyObject* callable)
{
    // The new reference is taken before the old one is dropped, so passing the current override
    // again is harmless. The release comes last because it may run Python code, which then finds
    // the field already updated. Null restores device reading.
    Py_XINCREF(callable);
    PyObject* old = keyStateOverride;
    keyStateOverride = callable;
    Py_XDECREF(old);
}

}  // namespace vantor
