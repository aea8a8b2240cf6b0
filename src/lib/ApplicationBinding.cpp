// vantor.Application: key bindings, media lookup and sound shortcuts.
#include <vector>

#include "lib/Application.h"
#include "lib/PythonModuleManager.h"
#include "lib/input/InputManager.h"
#include "lib/python/Binding.h"

namespace vantor {

namespace {

Application* asApp(PyObject* object)
{
    return reinterpret_cast<Application*>(object);
}

}  // namespace

void Application::resetBindingsMap()
{
    BindingMaps* old = bindings;
    bindings = newBindingMaps();
    if (old != savedBindings) {
        freeBindingMaps(old);
    }
}

void Application::clearBindings(bool keepOld)
{
    if (savedBindings != nullptr && !keepOld) {
        BindingMaps* saved = savedBindings;
        savedBindings = nullptr;
        if (saved != bindings) {
            freeBindingMaps(saved);
        }
    }
    resetBindingsMap();
}

void Application::disableBindings()
{
    BindingMaps* oldSaved = savedBindings;
    savedBindings = bindings;
    bindings = newBindingMaps();
    if (oldSaved != nullptr && oldSaved != savedBindings) {
        freeBindingMaps(oldSaved);
    }
}

void Application::restoreBindings()
{
    if (savedBindings == nullptr) {
        return;
    }
    BindingMaps* old = bindings;
    bindings = savedBindings;
    savedBindings = nullptr;
    if (old != bindings) {
        freeBindingMaps(old);
    }
}

bool Application::updateInputs()
{
    InputManager* input = InputManager::getInstance();
    std::vector<PyObject*> callbacks;
    bool ok = true;
    for (auto& state : *bindings) {
        for (auto& key : state.second) {
            if (key.second == nullptr) {
                continue;
            }
            int in = input->isKeyInState(key.first, state.first);
            if (in < 0) {
                ok = false;
                break;
            }
            if (in != 0) {
                Py_INCREF(key.second);
                callbacks.push_back(key.second);
            }
        }
        if (!ok) {
            break;
        }
    }
    size_t i = 0;
    for (; ok && i < callbacks.size(); ++i) {
        PyObject* result = PyObject_CallNoArgs(callbacks[i]);
        Py_DECREF(callbacks[i]);
        if (result == nullptr) {
            ok = false;
        } else {
            Py_DECREF(result);
        }
    }
    for (; i < callbacks.size(); ++i) {
        Py_DECREF(callbacks[i]);
    }
    return ok;
}

PyObject* Application::getMediaImpl(PyObject* slot, PyObject* forceLoad)
{
    PyObject* entry = nullptr;
    if (skin != nullptr && PyDict_Check(skin)) {
        entry = PyDict_GetItem(skin, slot);  // borrowed; no error when missing
    }
    if (entry == nullptr) {
        Py_RETURN_NONE;
    }
    Py_INCREF(entry);
    if (mediaBankClass == nullptr) {
        mediaBankClass = PythonModuleManager::getInstance()->getClass("MediaBank");
        if (mediaBankClass == nullptr) {
            Py_DECREF(entry);
            return nullptr;
        }
    }
    PyObject* bank = PyObject_CallNoArgs(mediaBankClass);
    if (bank == nullptr) {
        Py_DECREF(entry);
        return nullptr;
    }
    PyObject* media = PyObject_CallMethod(bank, "getMedia", "OOO", entry, Py_None, forceLoad);
    Py_DECREF(bank);
    Py_DECREF(entry);
    return media;
}

namespace {

#define CHECK_INIT(self)                          \
    if (!asApp(self)->checkInitialized()) {       \
        return nullptr;                           \
    }

PyObject* application_bind(PyObject* self, PyObject* args, PyObject* kwds)
{
    CHECK_INIT(self);
    static const char* keywords[] = {"virtualKey", "function", "eventType", nullptr};
    int key = 0;
    PyObject* function = nullptr;
    int state = InputManager::PRESSED;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "iO|i:_bind", const_cast<char**>(keywords), &key, &function, &state)) {
        return nullptr;
    }
    if (!PyCallable_Check(function)) {
        PyErr_SetString(PyExc_TypeError, "second argument (function) is expected to be callable");
        return nullptr;
    }
    // A key or state the input manager refuses is refused now, not at every update.
    if (InputManager::getInstance()->isKeyInState(key, state) < 0) {
        return nullptr;
    }
    Py_INCREF(function);
    PyObject*& slot = (*asApp(self)->bindings)[state][key];
    PyObject* old = slot;
    slot = function;
    Py_XDECREF(old);
    Py_RETURN_NONE;
}

PyObject* application_clearBindings(PyObject* self, PyObject* args, PyObject* kwds)
{
    CHECK_INIT(self);
    static const char* keywords[] = {"keepOldBindings", nullptr};
    char keepOld = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|b:_clearBindings", const_cast<char**>(keywords), &keepOld)) {
        return nullptr;
    }
    asApp(self)->clearBindings(keepOld != 0);
    Py_RETURN_NONE;
}

PyObject* application_disableBindings(PyObject* self, PyObject*)
{
    CHECK_INIT(self);
    asApp(self)->disableBindings();
    Py_RETURN_NONE;
}

PyObject* application_restoreBindings(PyObject* self, PyObject*)
{
    CHECK_INIT(self);
    asApp(self)->restoreBindings();
    Py_RETURN_NONE;
}

PyObject* application_updateInputs(PyObject* self, PyObject*)
{
    CHECK_INIT(self);
    if (!asApp(self)->updateInputs()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* application_getMedia(PyObject* self, PyObject* args, PyObject* kwds)
{
    CHECK_INIT(self);
    static const char* keywords[] = {"slot", "forceLoad", nullptr};
    PyObject* slot = nullptr;
    PyObject* forceLoad = Py_False;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|O:getMedia", const_cast<char**>(keywords), &slot, &forceLoad)) {
        return nullptr;
    }
    return asApp(self)->getMediaImpl(slot, forceLoad);
}

// Plays a sound object with the application's pitch: method "play" or "playB".
PyObject* playWith(Application* app, PyObject* sound, const char* method, PyObject* loop, PyObject* leftVolume,
                   PyObject* rightVolume)
{
    if (sound == Py_None) {
        Py_DECREF(sound);
        Py_RETURN_NONE;
    }
    PyObject* left = leftVolume;
    if (left == Py_None) {
        left = PyFloat_FromDouble(1.0);
        if (left == nullptr) {
            Py_DECREF(sound);
            PyErr_SetString(PyExc_MemoryError, "couldn't allocate memory to create PyFloat");
            return nullptr;
        }
    } else {
        Py_INCREF(left);
    }
    PyObject* pitch = app->pitch != nullptr ? app->pitch : Py_None;
    PyObject* result = PyObject_CallMethod(sound, method, "OOOO", loop, left, rightVolume, pitch);
    Py_DECREF(left);
    Py_DECREF(sound);
    return result;
}

PyObject* application_playSound(PyObject* self, PyObject* args, PyObject* kwds)
{
    CHECK_INIT(self);
    static const char* keywords[] = {"name", "loop", "leftVolume", "rightVolume", nullptr};
    PyObject* name = nullptr;
    PyObject* loop = Py_False;
    PyObject* leftVolume = Py_None;
    PyObject* rightVolume = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|OOO:playSound", const_cast<char**>(keywords), &name, &loop, &leftVolume,
                                     &rightVolume)) {
        return nullptr;
    }
    PyObject* sound = asApp(self)->getMediaImpl(name, Py_False);
    if (sound == nullptr) {
        return nullptr;
    }
    return playWith(asApp(self), sound, "play", loop, leftVolume, rightVolume);
}

PyObject* application_playSoundB(PyObject* self, PyObject* args, PyObject* kwds)
{
    CHECK_INIT(self);
    static const char* keywords[] = {"name", "loop", "leftVolume", "rightVolume", "soundInstance", nullptr};
    PyObject* name = nullptr;
    PyObject* loop = Py_False;
    PyObject* leftVolume = Py_None;
    PyObject* rightVolume = Py_None;
    PyObject* soundInstance = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOOOO:playSoundB", const_cast<char**>(keywords), &name, &loop, &leftVolume,
                                     &rightVolume, &soundInstance)) {
        return nullptr;
    }
    PyObject* sound;
    if (name != nullptr) {
        sound = asApp(self)->getMediaImpl(name, Py_False);
        if (sound == nullptr) {
            PyErr_Clear();
            Py_RETURN_NONE;
        }
    } else {
        sound = Py_NewRef(soundInstance);
    }
    return playWith(asApp(self), sound, "playB", loop, leftVolume, rightVolume);
}

PyObject* application_stopSound(PyObject*, PyObject* voiceId)
{
    PyObject* function = PythonModuleManager::getInstance()->getModuleAttr("vantor", "stopSound");
    if (function == nullptr) {
        return nullptr;
    }
    PyObject* result = PyObject_CallOneArg(function, voiceId);
    Py_DECREF(function);
    return result;
}

#undef CHECK_INIT

}  // namespace

PyMethodDef applicationBindingMethods[] = {
    {"_bind", KW(application_bind), METH_VARARGS | METH_KEYWORDS,
     "Application._bind(key, callback, state=inputManager.STATE_PRESSED) : sets the binding"},
    {"_clearBindings", KW(application_clearBindings), METH_VARARGS | METH_KEYWORDS,
     "removes all bindings (doesn't save the bindings) *no overriding suport in _disableBindings*"},
    {"_disableBindings", application_disableBindings, METH_NOARGS,
     "removes all bindings (save the bindings so that they can be restored)"},
    {"_restoreBindings", application_restoreBindings, METH_NOARGS, "restores previously saved bindings"},
    {"_updateInputs", application_updateInputs, METH_NOARGS,
     "updates inputs (invokes callbacks that have been set by calls to the _bind method)"},
    {"getMedia", KW(application_getMedia), METH_VARARGS | METH_KEYWORDS,
     "Application.getMedia(slot, forceLoad=False) : returns the vantor working directory relative media path"},
    {"playSound", KW(application_playSound), METH_VARARGS | METH_KEYWORDS,
     "Application.playSound(name, loop=False, leftVolume=1.0, rightVolume=None)"},
    {"playSoundB", KW(application_playSoundB), METH_VARARGS | METH_KEYWORDS,
     "Application.playSoundB(name = '', loop=False, leftVolume=1.0, rightVolume=None, soundInstance = None) "
     ":\nplays sound identified by 'name' or 'soundInstance'"},
    {"stopSound", application_stopSound, METH_O, "Application.stopSound(voiceId)"},
    {nullptr, nullptr, 0, nullptr},
};


}  // namespace vantor
