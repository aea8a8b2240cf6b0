// The script module "inputmanager": key states, autorepeat and the update.
#include <Python.h>

#include "lib/input/InputManager.h"
#include "lib/python/Binding.h"

#include <cmath>
#include <string>

namespace vantor {

namespace {

// The mask of a key argument: an int (bool included), else ValueError with
// the function's text. False with the error set.
bool keyArgument(PyObject* arg, const char* function, long& mask)
{
    // The text is complete before the check runs, so intArgument can raise it as it stands. For
    // isKeyPressed it reads "Invalid argument for isKeyPressed, expected an integer".
    std::string text = std::string("Invalid argument for ") + function + ", expected an integer";
    return intArgument(arg, PyExc_ValueError, text.c_str(), mask);
}

// Whether the key is in the state, as a bool; nullptr with the error set.
PyObject* stateAnswer(long mask, int state)
{
    // The answer has three values: 1, 0, or -1 with the error already set. The negative one has to
    // become null here, because PyBool_FromLong would turn -1 into True while an exception is
    // pending.
    int answer = InputManager::getInstance()->isKeyInState(mask, state);
    if (answer < 0) {
        return nullptr;
    }
    return PyBool_FromLong(answer);
}

// The shared body of the three one-key queries. The function name serves the error text alone; the
// state constant selects which flag is asked for.
PyObject* keyQuery(PyObject* arg, const char* function, int state)
{
    long mask = 0;
    if (!keyArgument(arg, function, mask)) {
        return nullptr;
    }
    return stateAnswer(mask, state);
}

PyObject* im_isKeyPressed(PyObject*, PyObject* arg)
{
    return keyQuery(arg, "isKeyPressed", InputManager::PRESSED);
}

PyObject* im_keyWentDown(PyObject*, PyObject* arg)
{
    return keyQuery(arg, "keyWentDown", InputManager::WENT_DOWN);
}

PyObject* im_keyWentUp(PyObject*, PyObject* arg)
{
    return keyQuery(arg, "keyWentUp", InputManager::WENT_UP);
}

PyObject* im_isKeyInState(PyObject*, PyObject* args)
{
    // Both values are parsed as C ints, so a wrong type raises TypeError and a value beyond int
    // raises OverflowError. The one-key functions go through keyArgument and raise ValueError for
    // a wrong type instead.
    int key = 0;
    int state = 0;
    if (!PyArg_ParseTuple(args, "ii:isKeyInState", &key, &state)) {
        return nullptr;
    }
    // The state is passed on unchecked: isKeyInState itself refuses a state outside the enum with
    // ValueError.
    return stateAnswer(key, state);
}

PyObject* setRepeat(PyObject* arg, const char* function, bool on)
{
    long mask = 0;
    if (!keyArgument(arg, function, mask)) {
        return nullptr;
    }
    // The pointer leads to the manager's own entry, so the write below takes effect without
    // storing anything back. An unregistered mask has already raised ValueError when null comes
    // back.
    InputManager::KeyState* key = InputManager::getInstance()->getKey(mask);
    if (key == nullptr) {
        return nullptr;
    }
    // Just the flag changes; the key's pressed state and its timer stay as they were.
    key->autoRepeat = on;
    Py_RETURN_NONE;
}

PyObject* im_setAutoRepeat(PyObject*, PyObject* arg)
{
    return setRepeat(arg, "setAutoRepeat", true);
}

PyObject* im_unsetAutoRepeat(PyObject*, PyObject* arg)
{
    return setRepeat(arg, "unsetAutoRepeat", false);
}

// The member pointer lets the rate and the delay share one body. Both are fields of the manager
// and so hold for all keys, unlike the autorepeat flag, which belongs to one key.
PyObject* setRepeatTiming(PyObject* arg, const char* function, float InputManager::*timing)
{
    float value = 0.0f;
    std::string text = std::string("Invalid argument for ") + function + ", expected a float value";
    if (!floatArgument(arg, PyExc_ValueError, text.c_str(), value)) {
        return nullptr;
    }
    // NaN and infinity convert to float without an error, so they need a check of their own before
    // they reach the timing fields.
    if (!std::isfinite(value)) {
        PyErr_Format(PyExc_ValueError, "%s: the value must be a finite number", function);
        return nullptr;
    }
    InputManager::getInstance()->*timing = value;
    Py_RETURN_NONE;
}

PyObject* im_setAutoRepeatRate(PyObject*, PyObject* arg)
{
    return setRepeatTiming(arg, "setAutoRepeatRate", &InputManager::autoRepeatRate);
}

PyObject* im_setAutoRepeatDelay(PyObject*, PyObject* arg)
{
    return setRepeatTiming(arg, "setAutoRepeatDelay", &InputManager::autoRepeatDelay);
}

PyObject* im_update(PyObject*, PyObject*)
{
    // False means that the key-state override raised; its exception is passed to the script
    // unchanged.
    if (!InputManager::getInstance()->update()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// METH_O handlers receive the argument itself, METH_VARARGS ones a tuple. The null entry at the
// end must stay, since Python reads the table until it meets a null name.
PyMethodDef inputManagerMethods[] = {
    {"isKeyPressed", im_isKeyPressed, METH_O, "tells if the key is currently pressed"},
    {"keyWentDown", im_keyWentDown, METH_O, "tells if the key went down on this frame"},
    {"keyWentUp", im_keyWentUp, METH_O, "tells if the key went up on this frame"},
    {"isKeyInState", im_isKeyInState, METH_VARARGS,
     "tells if the given key is in the given state. call should be like inputmanager.isKeyInState(key, state)"},
    {"setAutoRepeat", im_setAutoRepeat, METH_O, "set the key to use autorepeat"},
    {"setAutoRepeatRate", im_setAutoRepeatRate, METH_O, "set the autorepeat rate"},
    {"setAutoRepeatDelay", im_setAutoRepeatDelay, METH_O, "set the autorepeat delay"},
    {"unsetAutoRepeat", im_unsetAutoRepeat, METH_O, "remove autorepeat state on key"},
    {"update", im_update, METH_NOARGS, "input manager update"},
    {"reset", im_update, METH_NOARGS, "destroys inputmanager instance and create a new one"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef inputManagerModule = {
    PyModuleDef_HEAD_INIT, "inputmanager", nullptr, -1, inputManagerMethods, nullptr, nullptr, nullptr, nullptr,
};

// Adds one mask as a module constant and as an entry of defaultKeys.
int setKey(PyObject* module, PyObject* dictionary, const char* name, long value)
{
    // The module constant gets an int object of its own, so the dictionary entry needs a second
    // one, made below.
    if (PyModule_AddIntConstant(module, name, value) < 0) {
        return -1;
    }
    PyObject* number = PyLong_FromLong(value);
    if (number == nullptr) {
        return -1;
    }
    // The dictionary takes its own reference, so ours is dropped whether or not the insertion
    // worked.
    int result = PyDict_SetItemString(dictionary, name, number);
    Py_DECREF(number);
    return result;
}

}  // namespace

PyObject* initInputManagerModule()
{
    PyObject* module = PyModule_Create(&inputManagerModule);
    if (module == nullptr) {
        return nullptr;
    }
    // The constants below are copied from this instance now; a mask field changed later does not
    // alter what scripts see.
    InputManager* manager = InputManager::getInstance();
    PyObject* dictionary = PyDict_New();
    // PyModule_AddObjectRef does not take over our reference. The dictionary therefore stays ours
    // to fill, and each way out from here on has to release it.
    if (dictionary == nullptr || PyModule_AddObjectRef(module, "defaultKeys", dictionary) < 0) {
        Py_XDECREF(dictionary);
        Py_DECREF(module);
        return nullptr;
    }
    for (const InputManager::KeyName& key : InputManager::keyNames) {
        if (setKey(module, dictionary, key.name, manager->*key.mask) < 0) {
            Py_DECREF(dictionary);
            Py_DECREF(module);
            return nullptr;
        }
    }
    Py_DECREF(dictionary);
    if (PyModule_AddIntConstant(module, "STATE_PRESSED", InputManager::PRESSED) < 0 ||
        PyModule_AddIntConstant(module, "STATE_WENT_DOWN", InputManager::WENT_DOWN) < 0 ||
        PyModule_AddIntConstant(module, "STATE_WENT_UP", InputManager::WENT_UP) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

}  // namespace vantor
