/*
 * Implements the Python base class vantor.Application and the frame loop that drives it. One frame
 * runs from the key checks through the script's update to the overlay, the flip and the memory
 * stick check. An application can schedule another one: updateSubApps then starts it and calls its
 * doUpdate in place of the parent's own update, and this may go on down a chain. Step functions
 * return a negative number for an error, 0 for finished and a positive number to go on. The
 * classes and the instance count are shared by all applications, while skin, bindings and
 * sub-applications belong to one object.
 */
#include "lib/Application.h"

#include <structmember.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/PythonModuleManager.h"
#include "lib/VantorModule.h"
#include "lib/graphics/RenderKit.h"
#include "lib/input/InputManager.h"
#include "lib/input/VantorInput.h"
#include "lib/python/Binding.h"
#include "psp/CallbackHandler.h"
#include "psp/Frame.h"
#include "psp/MemStickManager.h"
#include "psp/PspTarnelLog.h"
#include "psp/devswitches.h"
#include "sce_display.h"
#include "sce_kernel.h"

namespace vantor {

PyObject* Application::stringOsdClass = nullptr;
PyObject* Application::mediaBankClass = nullptr;
int Application::instanceCount = 0;
bool Application::gcCollectAfterSubAppEnd = false;
std::atomic<bool> Application::freezeMainLoop{false};

namespace {

// Valid only for instances of vantor_application_type or its subclasses; setNextSubApplicationImpl
// checks this before a child is stored.
Application* asApp(PyObject* object)
{
    return reinterpret_cast<Application*>(object);
}

// Calls a script hook with no arguments; false with its error pending.
bool callHook(PyObject* object, const char* name)
{
    PyObject* result = PyObject_CallMethod(object, name, nullptr);
    if (result == nullptr) {
        return false;
    }
    Py_DECREF(result);
    return true;
}

// The pending error as "Type: message", cleared.
std::string takeErrorText()
{
    PyObject *type, *value, *traceback;
    // Fetch hands over three references and clears the error, so they are released below.
    // Normalizing turns the value into a real exception object, whose str() is the message. A
    // failed import of skin can give "ModuleNotFoundError: No module named 'skin'"; an empty
    // message leaves the type name alone.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string text = type != nullptr ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "error";
    PyObject* message = value != nullptr ? PyObject_Str(value) : nullptr;
    const char* utf8 = message != nullptr ? PyUnicode_AsUTF8(message) : nullptr;
    if (utf8 != nullptr && *utf8 != '\0') {
        text = text + ": " + utf8;
    }
    // Making the message text can itself raise, and that error must not stay pending.
    PyErr_Clear();
    Py_XDECREF(message);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return text;
}

// The folder the game's modules are imported from: the first of sys.path.
std::string gameModuleFolder()
{
    // Both the path list and its first item are borrowed references, so neither is released.
    PyObject* path = PySys_GetObject("path");
    PyObject* first = path != nullptr && PyList_Check(path) && PyList_GET_SIZE(path) > 0 ? PyList_GET_ITEM(path, 0)
                                                                                        : nullptr;
    const char* utf8 = first != nullptr && PyUnicode_Check(first) ? PyUnicode_AsUTF8(first) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "(no folder on sys.path)";
    }
    return utf8;
}

// Either switch is enough to freeze the loop.
bool isFrozen()
{
    return Application::freezeMainLoop.load(std::memory_order_relaxed) || CallbackHandler::isMainLoopFrozen();
}

}  // namespace

BindingMaps* newBindingMaps()
{
    // Indexing a missing state inserts it with an empty key map, so states 0, 1 and 2 exist from
    // the start.
    BindingMaps* maps = new BindingMaps();
    (*maps)[0];
    (*maps)[1];
    (*maps)[2];
    return maps;
}

void freeBindingMaps(BindingMaps* maps)
{
    if (maps == nullptr) {
        return;
    }
    // Detach first: releasing a callback may run code that looks at the maps.
    BindingMaps doomed;
    doomed.swap(*maps);
    delete maps;
    for (auto& state : doomed) {
        for (auto& key : state.second) {
            Py_XDECREF(key.second);
        }
    }
}

bool Application::checkInitialized()
{
    // The maps are created by application_initImpl, so a null pointer means that a subclass
    // defined __init__ without calling this one.
    if (bindings == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "vantor.Application.__init__ was not called");
        return false;
    }
    return true;
}

// Can run more than once on the same object: skin, pitch, sub-applications and bindings are
// replaced, but the instance is counted once. Returns -1 with an exception set on failure, and
// steps already done are not rolled back.
int Application::application_initImpl(PyObject* skinDict)
{
    PyObject* skinModule = PyImport_ImportModule("skin");
    if (skinModule == nullptr) {
        // The reason is logged here because the ImportError set below replaces the original
        // exception.
        const std::string why = takeErrorText();
        TN_LOG_AS_("Application", 0, "TARNEL ERROR: ",
                   "cannot import skin.py (class Skin) from the game folder %s: %s", gameModuleFolder().c_str(),
                   why.c_str());
        PyErr_SetString(PyExc_ImportError, "Error : unable to import skin module !");
        return -1;
    }
    PyObject* skinClass = PyObject_GetAttrString(skinModule, "Skin");
    if (skinClass == nullptr) {
        Py_DECREF(skinModule);
        PyErr_SetString(PyExc_ImportError, "Error : module skin does not have a Skin class !");
        return -1;
    }
    // The skin class takes one positional argument; without a dictionary from the caller it gets a
    // new empty one.
    PyObject* args = skinDict != nullptr ? Py_BuildValue("(O)", skinDict) : Py_BuildValue("({})");
    PyObject* newSkin = args != nullptr ? PyObject_Call(skinClass, args, nullptr) : nullptr;
    Py_XDECREF(args);
    Py_DECREF(skinClass);
    Py_DECREF(skinModule);
    if (newSkin == nullptr) {
        return -1;
    }
    // The new object is stored before the old one is released, so code run by that release does
    // not find a dead pointer in the field.
    Py_XSETREF(skin, newSkin);

    PyObject* newPitch = PyFloat_FromDouble(1.0);
    if (newPitch == nullptr) {
        return -1;
    }
    Py_XSETREF(pitch, newPitch);

    Py_CLEAR(currentSubApplication);
    Py_CLEAR(nextSubApplication);
    needsEnter = false;

    showOsd = getDisplayFPS() != 0 || getDisplayHeap() != 0;
    osdNeedsRefresh = showOsd;

    // The new maps are in place before the old ones are freed, because releasing callbacks may run
    // script code. The saved maps can be the same object as the current ones, and that object must
    // be freed only once.
    BindingMaps* oldBindings = bindings;
    BindingMaps* oldSaved = savedBindings;
    bindings = newBindingMaps();
    savedBindings = nullptr;
    if (oldSaved != oldBindings) {
        freeBindingMaps(oldSaved);
    }
    freeBindingMaps(oldBindings);

    if (counted) {
        return 0;
    }
    // From here a failure still leaves the instance counted, and application_dealloc takes the
    // count back.
    counted = true;
    ++instanceCount;
    // The shared classes and options below are loaded only when the count goes from 0 to 1.
    if (instanceCount != 1) {
        return 0;
    }

    PythonModuleManager* manager = PythonModuleManager::getInstance();
    if (showOsd && stringOsdClass == nullptr) {
        stringOsdClass = manager->getClass("StringOSD");
        if (stringOsdClass == nullptr) {
            return -1;
        }
    }
    if (mediaBankClass == nullptr) {
        mediaBankClass = manager->getClass("MediaBank");
        if (mediaBankClass == nullptr) {
            return -1;
        }
    }
    PyObject* optionsClass = manager->getClass("Options");
    if (optionsClass == nullptr) {
        return -1;
    }
    PyObject* options = PyObject_CallNoArgs(optionsClass);
    if (options == nullptr) {
        return -1;
    }
    PyObject* flag = PyObject_GetAttrString(options, "gcCollectAfterSubAppEnd");
    Py_DECREF(options);
    // The option may be absent, in which case the current setting stays. Any error other than
    // AttributeError makes the initialization fail.
    if (flag == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return -1;
        }
        PyErr_Clear();
        return 0;
    }
    long value = PyLong_AsLong(flag);
    Py_DECREF(flag);
    // -1 is both a possible value and the error result, so only a pending exception tells them
    // apart.
    if (value == -1 && PyErr_Occurred()) {
        return -1;
    }
    gcCollectAfterSubAppEnd = value != 0;
    return 0;
}

bool Application::fakeCurrentFrame()
{
    // The function is looked up through the vantor module on each call, and the frame counter
    // advances only when it succeeds.
    PyObject* module = PyImport_ImportModule("vantor");
    if (module == nullptr) {
        return false;
    }
    PyObject* function = PyObject_GetAttrString(module, "fakeCurrentFrame");
    Py_DECREF(module);
    if (function == nullptr) {
        return false;
    }
    PyObject* result = PyObject_CallNoArgs(function);
    Py_DECREF(function);
    if (result == nullptr) {
        return false;
    }
    Py_DECREF(result);
    frame_incrementFrame();
    return true;
}

// Returns -1 on an error, 0 when the quit key went down and 1 to go on with the frame. Messages
// are dispatched before the input update, and the key queries come after it. A query can itself
// return a negative number, so each result is tested for that before it is used as a yes or no.
int Application::checkSpecialKeys()
{
    VantorInput::getInstance()->dispatchMessages();
    InputManager* input = InputManager::getInstance();
    if (!input->update()) {
        return -1;
    }
    int quit = input->isKeyInState(input->QUIT_APPLICATION, InputManager::WENT_DOWN);
    if (quit != 0) {
        return quit < 0 ? -1 : 0;
    }
    int unlock = input->isKeyInState(input->UNLOCK_ALL_KEY, InputManager::WENT_DOWN);
    if (unlock < 0) {
        return -1;
    }
    if (unlock != 0) {
        isEverythingUnlocked = !isEverythingUnlocked;
    }
    int modifier = input->isKeyInState(input->DEBUG_MODIFIER, InputManager::PRESSED);
    int toggle = input->isKeyInState(input->TOGGLE_FPS, InputManager::WENT_DOWN);
    if (modifier < 0 || toggle < 0) {
        return -1;
    }
    if (modifier != 0 && toggle != 0) {
        frame_toggleShowFps();
    }
    return 1;
}

// Returns a new reference to a newly made overlay object, which the caller must release, or null
// on failure. The class is looked up here if the first initialization did not need it.
PyObject* Application::getStringOsdInstance()
{
    if (stringOsdClass == nullptr) {
        stringOsdClass = PythonModuleManager::getInstance()->getClass("StringOSD");
        if (stringOsdClass == nullptr) {
            return nullptr;
        }
    }
    PyObject* args = PyTuple_New(0);
    PyObject* kwds = PyDict_New();
    PyObject* osd = nullptr;
    if (args != nullptr && kwds != nullptr) {
        osd = PyObject_Call(stringOsdClass, args, kwds);
    }
    Py_XDECREF(args);
    Py_XDECREF(kwds);
    return osd;
}

// Runs one frame. A frozen loop waits for one vertical blank, handling callbacks meanwhile, and
// counts the frame without reading input, updating or drawing; returning 1 keeps application_main
// going.
int Application::mainLoop()
{
    if (isFrozen()) {
        VANTOR_BEGIN_ALLOW_THREADS
        sceDisplayWaitVblankCB();
        VANTOR_END_ALLOW_THREADS
        frame_incrementFrame();
        return 1;
    }

    int special = checkSpecialKeys();
    if (special <= 0) {
        return special;
    }

    vantor_rkClear();

    int result = doUpdate();
    // Only an error leaves here. A result of 0 still has its last frame drawn and flipped before
    // the loop ends.
    if (result < 0) {
        return result;
    }

    bool clockAdvanced = false;
    if (showOsd) {
        PyObject* osd = getStringOsdInstance();
        if (osd == nullptr) {
            PyErr_SetString(PyExc_TypeError, "Couldn't instantiate StringOsd !");
            return -1;
        }
        // The overlay object is new in each frame, so the need for a refresh is remembered in the
        // application and passed to the next object.
        if (osdNeedsRefresh) {
            if (!callHook(osd, "refresh")) {
                Py_DECREF(osd);
                PyErr_SetString(PyExc_AttributeError, "Couldn't call needsRefresh on StringOsd instance");
                return -1;
            }
            osdNeedsRefresh = false;
        }
        if (vantor_render_impl(osd, nullptr) < 0) {
            // The overlay's own drawing error is not the frame's business.
            PyErr_Clear();
        }
        PyObject* answer = PyObject_CallMethod(osd, "needsRefresh", nullptr);
        if (answer == nullptr) {
            Py_DECREF(osd);
            PyErr_SetString(PyExc_AttributeError, "Couldn't call needsRefresh on StringOsd instance");
            return -1;
        }
        // When a refresh is wanted the frame counter advances before the flip, otherwise after it.
        // clockAdvanced keeps it to one step per frame.
        if (answer == Py_True) {
            frame_incrementFrame();
            clockAdvanced = true;
            osdNeedsRefresh = true;
        }
        Py_DECREF(answer);
        Py_DECREF(osd);
    }

    vantor_flip_impl();
    if (!clockAdvanced) {
        frame_incrementFrame();
    }

    // A false answer ends the loop like a normal finish, unless an exception is pending, which the
    // next test turns into an error.
    if (!MemStickManager::getInstance()->checkMemStickCallback()) {
        result = 0;
    }
    // A script callback that raised ends the loop with its exception.
    if (PyErr_Occurred()) {
        return -1;
    }
    return result;
}

int Application::doUpdate()
{
    sceKernelCheckThreadStack();
    if (!checkInitialized()) {
        return -1;
    }
    // While a sub-application is running or scheduled, this object's own update is not called.
    if (currentSubApplication != nullptr || nextSubApplication != nullptr) {
        // A chain that leads back to itself would recurse without end.
        if (Py_EnterRecursiveCall(" while updating vantor.Application sub-applications") != 0) {
            return -1;
        }
        int result = updateSubApps();
        Py_LeaveRecursiveCall();
        return result;
    }
    PyObject* self = reinterpret_cast<PyObject*>(this);
    // Set when a sub-application has ended: the application gets its enter call just before its
    // next own update. The flag is cleared only after the hook has succeeded.
    if (needsEnter) {
        if (!callHook(self, "enter")) {
            return -1;
        }
        needsEnter = false;
    }
    PyObject* result = PyObject_CallMethod(self, "update", nullptr);
    if (result == nullptr) {
        return -1;
    }
    // The test is for the object True itself, so an update that returns the integer 1 also ends
    // the application.
    int done = result == Py_True ? 1 : 0;
    if (!done) {
        // Any value but True ends the loop; a missing return is the usual cause.
        PyObject* shown = PyObject_Repr(result);
        const char* text = shown != nullptr ? PyUnicode_AsUTF8(shown) : nullptr;
        // If the value has no printable form, that second error is dropped and the log line says
        // "a value" instead.
        if (text == nullptr) {
            PyErr_Clear();
        }
        TN_LOG(1, "%s.update() returned %.60s, not True: the application ends", Py_TYPE(self)->tp_name,
               text != nullptr ? text : "a value");
        Py_XDECREF(shown);
    }
    Py_DECREF(result);
    return done;
}

// Runs one frame of the child. With no child running it first starts the scheduled one: the
// parent's leave, then the child's init and enter, with a faked frame before and after. It then
// calls beforeSubUpdate, the child's doUpdate and afterSubUpdate in that order, and removes the
// child if it has finished.
int Application::updateSubApps()
{
    PyObject* self = reinterpret_cast<PyObject*>(this);
    if (currentSubApplication == nullptr) {
        if (!fakeCurrentFrame()) {
            return -1;
        }
        // With needsEnter still set, the application has not been entered since its last child
        // ended, so there is no enter for a leave to match. This happens when the next child is
        // scheduled before the parent has updated itself.
        if (!needsEnter && !callHook(self, "leave")) {
            return -1;
        }
        if (nextSubApplication == nullptr) {
            // The hook dropped the schedule: this application runs itself.
            return 1;
        }
        // The reference moves from one field to the other, so no count changes.
        currentSubApplication = nextSubApplication;
        nextSubApplication = nullptr;
        PyObject* child = currentSubApplication;
        // A hook can call deleteCurrentSubApplication and release the field's reference; this one
        // keeps the child alive until both hooks are done.
        Py_INCREF(child);
        bool started = callHook(child, "init") && callHook(child, "enter");
        Py_DECREF(child);
        if (!started) {
            return -1;
        }
        if (!fakeCurrentFrame()) {
            return -1;
        }
        needsEnter = false;
    }

    if (!callHook(self, "beforeSubUpdate")) {
        return -1;
    }
    PyObject* child = currentSubApplication;
    // beforeSubUpdate may have removed the child. The frame then ends here without afterSubUpdate,
    // and the parent goes on.
    if (child == nullptr) {
        return 1;
    }
    Py_INCREF(child);
    // Calls doUpdate and not mainLoop, so keys, overlay and flip are handled once per frame
    // however long the chain is.
    int childResult = asApp(child)->doUpdate();
    Py_DECREF(child);
    if (childResult < 0) {
        return -1;
    }
    const bool ended = childResult == 0;

    // The hook gets 1 when the child has finished and 0 otherwise. A finished child is removed
    // only afterwards, so the hook can still reach it with getCurrentSubApplication.
    PyObject* answer = PyObject_CallMethod(self, "afterSubUpdate", "i", ended ? 1 : 0);
    if (answer == nullptr) {
        return -1;
    }
    long keep = PyLong_AsLong(answer);
    Py_DECREF(answer);
    if (keep == -1 && PyErr_Occurred()) {
        return -1;
    }

    if (ended) {
        if (!deleteCurrentSubApplication()) {
            return -1;
        }
        if (gcCollectAfterSubAppEnd) {
            PyObject* gc = PyImport_ImportModule("gc");
            if (gc == nullptr) {
                return -1;
            }
            PyObject* collect = PyObject_GetAttrString(gc, "collect");
            Py_DECREF(gc);
            if (collect == nullptr) {
                return -1;
            }
            PyObject* collected = PyObject_CallNoArgs(collect);
            Py_DECREF(collect);
            if (collected == nullptr) {
                return -1;
            }
            Py_DECREF(collected);
        }
        // The parent has the focus again, but its enter call waits until doUpdate runs its own
        // update; a child scheduled before then makes that call unnecessary.
        needsEnter = true;
    }

    if (keep != 0) {
        return static_cast<int>(keep);
    }
    // The hook answered 0, so this application ends. It was left when the child started and is
    // entered once more, because whoever handles the 0, application_main or a parent, calls leave
    // and shutdown next.
    if (!callHook(self, "enter")) {
        return -1;
    }
    return 0;
}

// Calls the child's leave and shutdown, then drops it. If either hook raises, the child stays
// current and the exception is passed on. Without a child it succeeds and does nothing.
bool Application::deleteCurrentSubApplication()
{
    PyObject* child = currentSubApplication;
    if (child == nullptr) {
        return true;
    }
    Py_INCREF(child);
    if (!callHook(child, "leave") || !callHook(child, "shutdown")) {
        Py_DECREF(child);
        return false;
    }
    // A hook may have removed or replaced the child already, so the field is emptied only if it
    // still holds this one. The first release is for the field's reference, the second for the
    // local one.
    if (currentSubApplication == child) {
        currentSubApplication = nullptr;
        Py_DECREF(child);
    }
    Py_DECREF(child);
    return true;
}

bool Application::setNextSubApplicationImpl(PyObject* object)
{
    // A real instance check: the struct is read through this pointer.
    if (!PyObject_TypeCheck(object, &vantor_application_type)) {
        PyErr_SetString(PyExc_TypeError, "Only subtypes of vantor.Application can be set as subApplication");
        return false;
    }
    Py_INCREF(object);
    // Replaces a child scheduled earlier that has not started. The new one starts at the next
    // doUpdate, once no other child is running.
    Py_XSETREF(nextSubApplication, object);
    return true;
}

// ---- collector hooks ----

int application_traverse(PyObject* self, visitproc visit, void* arg)
{
    Application* app = asApp(self);
    Py_VISIT(app->currentSubApplication);
    Py_VISIT(app->nextSubApplication);
    Py_VISIT(app->skin);
    Py_VISIT(app->pitch);
    // The saved maps can be the same object as the current ones. Visiting a callback twice for one
    // reference would make the collector count too many references from inside the cycle and could
    // free a live object.
    BindingMaps* saved = app->savedBindings != app->bindings ? app->savedBindings : nullptr;
    for (BindingMaps* maps : {app->bindings, saved}) {
        if (maps == nullptr) {
            continue;
        }
        for (auto& state : *maps) {
            for (auto& key : state.second) {
                Py_VISIT(key.second);
            }
        }
    }
    return 0;
}

int application_clear(PyObject* self)
{
    Application* app = asApp(self);
    Py_CLEAR(app->currentSubApplication);
    Py_CLEAR(app->nextSubApplication);
    Py_CLEAR(app->skin);
    Py_CLEAR(app->pitch);
    // Shared maps do no harm here, since the second pass finds null values. The maps themselves
    // stay until application_dealloc, which is why other code must accept null callbacks in them.
    for (BindingMaps* maps : {app->bindings, app->savedBindings}) {
        if (maps == nullptr) {
            continue;
        }
        for (auto& state : *maps) {
            for (auto& key : state.second) {
                Py_CLEAR(key.second);
            }
        }
    }
    return 0;
}

void application_dealloc(PyObject* self)
{
    Application* app = asApp(self);
    // Taken from the collector first, so that a collection started by the releases below does not
    // traverse a half-destroyed object.
    PyObject_GC_UnTrack(self);
    application_clear(self);
    BindingMaps* saved = app->savedBindings;
    BindingMaps* current = app->bindings;
    app->savedBindings = nullptr;
    app->bindings = nullptr;
    if (saved != current) {
        freeBindingMaps(saved);
    }
    freeBindingMaps(current);
    // An instance whose initialization failed before it was counted must not lower the count. When
    // the last counted one goes, the shared classes are forgotten and looked up again by the next.
    if (app->counted) {
        if (Application::instanceCount == 0) {
            TN_LOG_WARNING("%s", "failed to decrement Application::instanceCount");
        } else if (--Application::instanceCount == 0) {
            Application::stringOsdClass = nullptr;
            Application::mediaBankClass = nullptr;
        }
    }
    Py_TYPE(self)->tp_free(self);
}

namespace {

// ---- type slots and script methods ----

int application_init(PyObject* self, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"skin", nullptr};
    PyObject* skinDict = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O:Application", const_cast<char**>(keywords), &skinDict)) {
        return -1;
    }
    // The argument may be left out, but None counts as given and is refused like any other value
    // that is not a dictionary.
    if (skinDict != nullptr && !PyDict_Check(skinDict)) {
        PyErr_SetString(PyExc_TypeError, "Error in vantor.Application.__init__() : skin must be a dictionary");
        return -1;
    }
    return asApp(self)->application_initImpl(skinDict);
}

PyObject* application_returnNone(PyObject*, PyObject*)
{
    Py_RETURN_NONE;
}

PyObject* application_returnTrue(PyObject*, PyObject*)
{
    Py_RETURN_TRUE;
}

// With mainLoop and mainStop this lets a script run the frame loop itself, in the same order as
// main: init, enter, faked frame, frames, leave, shutdown.
PyObject* application_mainStart(PyObject* self, PyObject*)
{
    if (!asApp(self)->checkInitialized()) {
        return nullptr;
    }
    if (!callHook(self, "init") || !callHook(self, "enter") || !asApp(self)->fakeCurrentFrame()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* application_mainStop(PyObject* self, PyObject*)
{
    if (!callHook(self, "leave") || !callHook(self, "shutdown")) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* application_mainLoop(PyObject* self, PyObject*)
{
    if (!asApp(self)->checkInitialized()) {
        return nullptr;
    }
    int result = asApp(self)->mainLoop();
    if (result < 0) {
        return nullptr;
    }
    // True means that another frame is wanted; an error has already returned null with its
    // exception.
    return PyBool_FromLong(result > 0);
}

PyObject* application_main(PyObject* self, PyObject*)
{
    Application* app = asApp(self);
    if (!app->checkInitialized()) {
        return nullptr;
    }
    if (!callHook(self, "init") || !callHook(self, "enter") || !app->fakeCurrentFrame()) {
        return nullptr;
    }
    int result;
    do {
        result = app->mainLoop();
    } while (result == 1);
    if (result != 0) {
        // A failure; with no exception pending the interpreter reports its own.
        return nullptr;
    }
    // Reached only after a normal finish: when a frame fails, leave and shutdown are not called.
    if (!callHook(self, "leave") || !callHook(self, "shutdown")) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* application_setNextSubApplication(PyObject* self, PyObject* arg)
{
    if (!asApp(self)->setNextSubApplicationImpl(arg)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* application_getNextSubApplication(PyObject* self, PyObject*)
{
    PyObject* next = asApp(self)->nextSubApplication;
    // The caller gets a new reference in both cases, to None when nothing is scheduled.
    return Py_NewRef(next != nullptr ? next : Py_None);
}

PyObject* application_getCurrentSubApplication(PyObject* self, PyObject*)
{
    PyObject* current = asApp(self)->currentSubApplication;
    return Py_NewRef(current != nullptr ? current : Py_None);
}

PyObject* application_deleteCurrentSubApplication(PyObject* self, PyObject*)
{
    if (!asApp(self)->deleteCurrentSubApplication()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

std::vector<PyMethodDef>& applicationMethods()
{
    // Built once and then left alone: the type keeps a pointer to the vector's storage, and adding
    // an element later could move it.
    static std::vector<PyMethodDef> methods = [] {
        std::vector<PyMethodDef> m = {
            {"init", application_returnNone, METH_NOARGS,
             "Initializes the application. Can also be used to reset the application in its default (as it was "
             "constructed) state. *to be overrided*"},
            {"enter", application_returnNone, METH_NOARGS,
             "Entering application (called each time the application gets the focus back). *to be overrided*"},
            {"leave", application_returnNone, METH_NOARGS,
             "Leaving application (called each time the application loses the focus). *to be overrided*"},
            {"shutdown", application_returnNone, METH_NOARGS,
             "Method which will be called when the instance can be collected by the gc. *to be overrided*"},
            {"update", application_returnTrue, METH_NOARGS,
             "Main application function. Should return whether the app should continue to loop or not. *to be "
             "overrided*"},
            {"beforeSubUpdate", application_returnNone, METH_NOARGS, nullptr},
            {"afterSubUpdate", application_returnTrue, METH_O,
             "Called after each subApp update. its argument only argument passed tells if the subapp ended.\nShould "
             "return if the app should live or not. *to be overrided*"},
            {"mainStart", application_mainStart, METH_NOARGS, "Calls init, enter and fakes the current frame."},
            {"mainStop", application_mainStop, METH_NOARGS, "Calls leave and shutdown."},
            {"mainLoop", application_mainLoop, METH_NOARGS, "Runs one frame; False when the application is done."},
            {"main", application_main, METH_NOARGS, "Runs the application's frame loop until it is done."},
            {"setNextSubApplication", application_setNextSubApplication, METH_O, "Schedules a sub-application."},
            {"getNextSubApplication", application_getNextSubApplication, METH_NOARGS, "The scheduled sub-application."},
            {"getCurrentSubApplication", application_getCurrentSubApplication, METH_NOARGS, "The running sub-application."},
            {"deleteCurrentSubApplication", application_deleteCurrentSubApplication, METH_NOARGS,
             "Ends the running sub-application now."},
        };
        for (PyMethodDef* def = applicationBindingMethods; def->ml_name != nullptr; ++def) {
            m.push_back(*def);
        }
        // The interpreter reads the table up to this empty entry, so it must stay last.
        m.push_back({nullptr, nullptr, 0, nullptr});
        return m;
    }();
    return methods;
}

// The flags of 0 make both members writable from scripts. An empty field reads as None.
PyMemberDef applicationMembers[] = {
    {"skin", T_OBJECT, offsetof(Application, skin), 0, "The application's skin."},
    {"pitch", T_OBJECT, offsetof(Application, pitch), 0, "The pitch of the sounds the application plays."},
    {nullptr, 0, 0, 0, nullptr},
};

}  // namespace

// Subclassing is allowed, since scripts supply the hooks that way. A type with the collector flag
// needs the traverse function, and its cycles are broken by the clear function. The generic tp_new
// gives zeroed memory, which is why null pointers and a false counted flag can stand for "not
// initialized".
PyTypeObject vantor_application_type = [] {
    PyTypeObject t = makeTypeObject("vantor.Application", sizeof(Application), "vantor.Application class",
                                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC);
    t.tp_new = PyType_GenericNew;
    t.tp_init = application_init;
    t.tp_dealloc = application_dealloc;
    t.tp_traverse = application_traverse;
    t.tp_clear = application_clear;
    t.tp_members = applicationMembers;
    return t;
}();

void prepareApplicationType()
{
    // Must run before PyType_Ready is called on the type, because that is when the method table is
    // copied into the type's dictionary.
    vantor_application_type.tp_methods = applicationMethods().data();
}

}  // namespace vantor
