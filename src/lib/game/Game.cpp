// vantor.Game: construction and the set-up of a run.
#include "lib/game/Game.h"

#include <cstdio>
#include <cstring>

#include "lib/PythonModuleManager.h"
#include "lib/VantorModule.h"
#include "lib/game/game_internal.h"
#include "lib/graphics/RenderKit.h"
#include "lib/input/InputManager.h"
#include "lib/sound/SoundEngine.h"
#include "lib/sound/SoundModule.h"
#include "psp/Frame.h"
#include "psp/PspTarnelLog.h"
#include "psp/music/PspBackgroundMusicController.h"

namespace vantor {

// Fifteen names and the closing null that ends the list. The size 16 is fixed in the declaration,
// so a new name needs a larger size here and in any matching declaration.
const char* const gameInitKwList[16] = {
    "duration",       "introDuration",   "startMessageDelay",
    "startMessageDuration", "outroDuration", "skin",
    "startMessageSubtitle", "speedFactor", "speedFactorScaler",
    "winOutroAnimList", "loseOutroAnimList", "displayOutroAnimAboveFGParx",
    "gameId",         "isInfiniteGame",  "randomizePositions",
    nullptr,
};

// Calls a script method for its effect: the answer is released and only success or failure comes
// back. A null arg means a call without arguments, not a call with None. On false the Python error
// stays set for the caller to pass on.
bool callMethod(PyObject* object, const char* name, PyObject* arg)
{
    // The parentheses in "(O)" matter: with a bare "O", an arg that is itself a tuple would be
    // spread out as the whole argument list.
    PyObject* result = arg != nullptr ? PyObject_CallMethod(object, name, "(O)", arg)
                                      : PyObject_CallMethod(object, name, nullptr);
    if (result == nullptr) {
        return false;
    }
    Py_DECREF(result);
    return true;
}

// Returns a new reference, or null with the error set. The keywords dictionary stays the caller's
// to release. PyObject_Call insists on a positional tuple even when there is nothing to pass,
// hence the empty one.
PyObject* callWithKeywords(PyObject* function, PyObject* keywords)
{
    PyObject* args = PyTuple_New(0);
    if (args == nullptr) {
        return nullptr;
    }
    PyObject* result = PyObject_Call(function, args, keywords);
    Py_DECREF(args);
    return result;
}

// Looks the function up by name at each call and returns its result as a new reference, which
// callers release even when they ignore it. Non-null args must be a tuple, since PyObject_Call
// takes it as the full positional list.
PyObject* callVantorFunction(const char* name, PyObject* args)
{
    PyObject* function = PythonModuleManager::getInstance()->getModuleAttr("vantor", name);
    if (function == nullptr) {
        return nullptr;
    }
    PyObject* result = args != nullptr ? PyObject_Call(function, args, nullptr) : PyObject_CallNoArgs(function);
    Py_DECREF(function);
    return result;
}

// Multiplies the music volume by the master coefficient, so either one at zero silences the loop:
// 0.5 and 0.8 give 0.4.
float loopMusicVolume()
{
    float music = 1.0f;
    getMusicMasterVolume(music);
    return music * vantor_getSoundMasterCoef_impl();
}

namespace {

// A new instance of the class called with no arguments, or null.
PyObject* newInstance(const char* className, const char* moduleName)
{
    // A null module name selects the one-argument getClass, which picks the module itself. The
    // class is not released here: getClass results are handled as borrowed references throughout,
    // unlike those of getModuleAttr.
    PythonModuleManager* manager = PythonModuleManager::getInstance();
    PyObject* cls = moduleName != nullptr ? manager->getClass(className, moduleName) : manager->getClass(className);
    if (cls == nullptr) {
        return nullptr;
    }
    return PyObject_CallNoArgs(cls);
}

// A description entry: a new reference, the default (new reference) when
// absent, or null with the error set.
PyObject* descriptionEntry(PyObject* description, const char* key, PyObject* fallback)
{
    // The fallback's reference is consumed on every path, whether it is returned or dropped, so
    // callers can build it in the call and forget it.
    PyObject* value = PyMapping_GetItemString(description, key);
    if (value != nullptr) {
        Py_XDECREF(fallback);
        return value;
    }
    // Just a missing key earns the default. Any other lookup failure, or a null fallback, goes
    // back as null with the error left in place.
    if (fallback == nullptr || !PyErr_ExceptionMatches(PyExc_KeyError)) {
        Py_XDECREF(fallback);
        return nullptr;
    }
    PyErr_Clear();
    return fallback;
}

// Sets the attribute, taking over the value's reference; false with the error set.
bool setStolen(PyObject* object, const char* name, PyObject* value)
{
    // Accepting null lets a caller nest the constructor in the call: a failed PyFloat_FromDouble
    // comes through as false with its own error still set.
    if (value == nullptr) {
        return false;
    }
    int result = PyObject_SetAttrString(object, name, value);
    Py_DECREF(value);
    return result == 0;
}

}  // namespace

void Game::_computeScaledSpeedFactor()
{
    if (speedFactorScaler > 0.0f) {
        speedFactor = (speedFactor - 1.0f) * speedFactorScaler + 1.0f;
    }
}

// Turns each description into one AnimatedFrames object appended to output. The inner loop makes
// an Image for each key of frameList, and all images of one animation share the same x, y, z and
// zTest. x and y are defaults that a description may override. On failure, output keeps the
// animations already appended.
bool Game::_createOutroAnimation(float x, float y, PyObject* descriptions, PyObject* output)
{
    PyObject* imageClass = PythonModuleManager::getInstance()->getClass("Image", "vantor");
    if (imageClass == nullptr) {
        return false;
    }
    PyObject* iterator = PyObject_GetIter(descriptions);
    if (iterator == nullptr) {
        PyErr_SetString(PyExc_Exception, "List iterator creation failed");
        return false;
    }
    bool ok = true;
    PyObject* description;
    // ok is tested first so that no further item is fetched, and no Python code run, once an error
    // is pending.
    while (ok && (description = PyIter_Next(iterator)) != nullptr) {
        // The four entries are fetched in a chain, each only if the one before succeeded. Slots
        // not reached stay null, which the Py_XDECREF loop at the end accepts.
        PyObject* values[4] = {
            descriptionEntry(description, "x", PyFloat_FromDouble(x)),
            nullptr, nullptr, nullptr,
        };
        if (values[0] != nullptr) {
            values[1] = descriptionEntry(description, "y", PyFloat_FromDouble(y));
        }
        if (values[1] != nullptr) {
            values[2] = descriptionEntry(description, "z", PyFloat_FromDouble(1.0));
        }
        if (values[2] != nullptr) {
            values[3] = descriptionEntry(description, "zTest", Py_NewRef(Py_False));
        }
        PyObject* frameKeys = nullptr;
        if (values[3] != nullptr) {
            frameKeys = PyMapping_GetItemString(description, "frameList");
            // Unlike the position entries, frameList has no default. Whatever the lookup raised is
            // replaced by this ValueError.
            if (frameKeys == nullptr) {
                PyErr_SetString(PyExc_ValueError, "animDescripton has no attribute frameList");
            }
        }
        PyObject* frames = nullptr;
        if (frameKeys != nullptr) {
            frames = PyList_New(0);
            if (frames == nullptr) {
                PyErr_SetString(PyExc_MemoryError, "Could not allocate enough memory to instantiate new List");
            }
        }
        PyObject* keys = frames != nullptr ? PyObject_GetIter(frameKeys) : nullptr;
        if (frames != nullptr && keys == nullptr) {
            PyErr_SetString(PyExc_Exception, "List iterator creation failed");
        }
        // keys is non-null only if every earlier stage worked, so this one test covers the
        // entries, the frame list and the iterator.
        ok = keys != nullptr;
        PyObject* key;
        while (ok && (key = PyIter_Next(keys)) != nullptr) {
            PyObject* media = app.getMediaImpl(key, Py_False);
            Py_DECREF(key);
            PyObject* image = nullptr;
            if (media != nullptr) {
                PyObject* kwds = Py_BuildValue("{sO}", "imageUrl", media);
                image = kwds != nullptr ? callWithKeywords(imageClass, kwds) : nullptr;
                Py_XDECREF(kwds);
                Py_DECREF(media);
            }
            static const char* const names[4] = {"x", "y", "z", "zTest"};
            // A failed attribute clears image, which both ends the loop and makes the append below
            // count as a failure.
            for (int i = 0; image != nullptr && i < 4; ++i) {
                if (PyObject_SetAttrString(image, names[i], values[i]) != 0) {
                    Py_CLEAR(image);
                }
            }
            // PyList_Append takes its own reference, so the local one is released whether or not
            // the append worked.
            ok = image != nullptr && PyList_Append(frames, image) == 0;
            Py_XDECREF(image);
        }
        // PyIter_Next answers null both at the end and on an error; only the pending exception
        // tells them apart. Without this test a broken iterator would yield a shortened animation.
        if (ok && PyErr_Occurred()) {
            ok = false;
        }
        Py_XDECREF(keys);
        if (ok) {
            PyObject* animClass = PythonModuleManager::getInstance()->getClass("AnimatedFrames");
            PyObject* frameDuration = nullptr;
            PyObject* loopMode = nullptr;
            ok = animClass != nullptr;
            if (ok) {
                frameDuration = PyMapping_GetItemString(description, "frameDuration");
                if (frameDuration == nullptr) {
                    PyErr_SetString(PyExc_ValueError, "Couldn't retrieve frameDuration from animDiscreption");
                    ok = false;
                }
            }
            if (ok) {
                loopMode = PyMapping_GetItemString(description, "loopMode");
                if (loopMode == nullptr) {
                    PyErr_SetString(PyExc_ValueError, "Couldn't retrieve loopMode from animDiscreption");
                    ok = false;
                }
            }
            if (ok) {
                PyObject* kwds = Py_BuildValue("{sOsOsO}", "frameList", frames, "frameDuration", frameDuration,
                                               "loopMode", loopMode);
                PyObject* animation = kwds != nullptr ? callWithKeywords(animClass, kwds) : nullptr;
                Py_XDECREF(kwds);
                ok = animation != nullptr && PyList_Append(output, animation) == 0;
                Py_XDECREF(animation);
            }
            Py_XDECREF(frameDuration);
            Py_XDECREF(loopMode);
        }
        Py_XDECREF(frames);
        Py_XDECREF(frameKeys);
        for (PyObject* value : values) {
            Py_XDECREF(value);
        }
        Py_DECREF(description);
    }
    Py_DECREF(iterator);
    // The same check for the outer iterator, whose loop also ends with ok still true when fetching
    // a description fails.
    return ok && !PyErr_Occurred();
}

// Has three outcomes: a new reference to the loaded layer, a new reference to None when the media
// lookup answers None, or null on failure. Callers must therefore treat None as "no layer" and
// null as an error.
PyObject* Game::loadOptionnalParticles(const char* moduleName, const char* className, const char* skinKey)
{
    PyObject* key = PyUnicode_FromString(skinKey);
    if (key == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "Couldn't allocate string !");
        return nullptr;
    }
    PyObject* media = app.getMediaImpl(key, Py_False);
    Py_DECREF(key);
    if (media == nullptr || media == Py_None) {
        return media;
    }
    PyObject* cls = PythonModuleManager::getInstance()->getClass(className, moduleName);
    // load is called on the class itself, without making an instance first, and its result is the
    // layer.
    PyObject* layer = cls != nullptr ? PyObject_CallMethod(cls, "load", "(O)", media) : nullptr;
    Py_DECREF(media);
    return layer;
}

// Puts this game's pause method in the input table for the pressed state of the pause button,
// replacing what was bound. The table takes over the reference from PyObject_GetAttrString, so it
// is not released here.
bool Game::bindPauseFunction()
{
    if (!app.checkInitialized()) {
        return false;
    }
    PyObject* pauseFunction = PyObject_GetAttrString(self(), "pause");
    if (pauseFunction == nullptr) {
        return false;
    }
    // A reference to the table's slot, so the assignment below changes the table itself.
    PyObject*& slot = (*app.bindings)[InputManager::PRESSED][InputManager::getInstance()->PAUSE];
    PyObject* old = slot;
    slot = pauseFunction;
    // Released after the slot holds the new function: dropping the last reference can run Python
    // code, which must not find a dead object in the table.
    Py_XDECREF(old);
    return true;
}

// Builds the Timer with duration as its maximum, puts it at zero and appends it to the game's
// render list. That list must exist already. The timer field is replaced early, so a later failure
// leaves the new timer in place but not in the list.
bool Game::initTimer(int x, int y, int width, int height)
{
    PyObject* timerClass = PythonModuleManager::getInstance()->getClass("Timer");
    if (timerClass == nullptr) {
        return false;
    }
    PyObject* kwds = Py_BuildValue("{sisisisisf}", "x", x, "y", y, "width", width, "height", height, "maxValue",
                                   static_cast<double>(duration));
    if (kwds == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "couldn't create arguments dictionary for timer");
        return false;
    }
    PyObject* newTimer = callWithKeywords(timerClass, kwds);
    Py_DECREF(kwds);
    if (newTimer == nullptr) {
        return false;
    }
    Py_XSETREF(timer, newTimer);
    PyObject* bar = PyObject_GetAttrString(timer, "progressBar");
    if (bar == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "couldn't get progressBar attribute from Timer instance");
        return false;
    }
    // The maximum is also written straight to the progress bar, before the value is set and the
    // timer reset.
    bool ok = setStolen(bar, "maxValue", PyFloat_FromDouble(duration));
    Py_DECREF(bar);
    if (!ok) {
        return false;
    }
    PyObject* result = PyObject_CallMethod(timer, "setValue", "f", 0.0);
    if (result == nullptr) {
        return false;
    }
    Py_DECREF(result);
    if (!callMethod(timer, "reset")) {
        return false;
    }
    // PyList_Append works on real lists and their subclasses, so an unbuilt list is reported here
    // with a clear message.
    if (gameRenderlist == nullptr || !PyList_Check(gameRenderlist)) {
        PyErr_SetString(PyExc_RuntimeError, "Game.init() has not built the game render list");
        return false;
    }
    return PyList_Append(gameRenderlist, timer) == 0;
}

// Runs the numbered steps in order and stops at the first failure, returning false and keeping
// what was built so far. Most fields are replaced through Py_XSETREF, which releases the object of
// an earlier run, so a second call starts with fresh lists and layers.
bool Game::initialize()
{
    if (!app.checkInitialized()) {
        return false;
    }
    PyObject* me = self();
    // 1. State and clocks.
    gameState = GAME_INTRO;
    time = introTime = outroTime = realElapsedTime = 0.0f;

    // 2. Render lists.
    PyObject* renderListClass = PythonModuleManager::getInstance()->getClass("RenderList");
    if (renderListClass == nullptr) {
        return false;
    }
    for (PyObject** field : {&renderlist, &gameRenderlist}) {
        PyObject* list = PyObject_CallNoArgs(renderListClass);
        if (list == nullptr) {
            PyErr_SetString(PyExc_AttributeError, "Couldn't instantiate RenderList class");
            return false;
        }
        Py_XSETREF(*field, list);
    }
    // Checked for this list because PyList_Insert and PyList_Append are used on it below; a list
    // subclass passes.
    if (!PyList_Check(gameRenderlist)) {
        PyErr_SetString(PyExc_TypeError, "RenderList must be a list type");
        return false;
    }

    // 3-4. Outro animations around the screen centre.
    for (PyObject** field : {&winOutroAnimations, &loseOutroAnimations}) {
        PyObject* list = PyList_New(0);
        if (list == nullptr) {
            PyErr_SetString(PyExc_Exception, "Couldn't instantiate new List");
            return false;
        }
        Py_XSETREF(*field, list);
    }
    RenderKit& kit = RenderKit::getInstance();
    // The default position for animations without their own x or y: a 480 by 272 screen gives 240
    // and 136.
    float x = static_cast<float>(kit.width) * 0.5f;
    float y = static_cast<float>(kit.height) * 0.5f;
    if (!_createOutroAnimation(x, y, winOutroAnimList, winOutroAnimations) ||
        !_createOutroAnimation(x, y, loseOutroAnimList, loseOutroAnimations)) {
        return false;
    }

    // 5. Optional particle layers.
    struct Layer {
        PyObject** field;
        const char* key;
        bool setting;
    };
    const Layer layers[] = {
        {&globalParxBg, "globalParxBg", false},
        {&globalParxFg, "globalParxFg", false},
        {&globalParxBgStartGame, "globalParxBgStartGame", true},
        {&globalParxBgEndGame, "globalParxBgEndGame", true},
        {&globalParxWin, "globalParxWin", false},
        {&globalParxLose, "globalParxLose", false},
        {&globalParxFgStartGame, "globalParxFgStartGame", true},
        {&globalParxFgEndGame, "globalParxFgEndGame", true},
    };
    // All layers are dropped before the first is loaded, so a failure halfway leaves the rest null
    // instead of mixing in layers of an earlier run.
    for (const Layer& layer : layers) {
        Py_CLEAR(*layer.field);
    }
    for (const Layer& layer : layers) {
        PyObject* loaded = layer.setting
                               ? loadOptionnalParticles("parx.partixelsetting", "PartixelSetting", layer.key)
                               : loadOptionnalParticles("animatedparticles", "AnimatedParticles", layer.key);
        // None is not a failure: it is stored in the field, which is why the foreground test below
        // checks for both null and None.
        if (loaded == nullptr) {
            return false;
        }
        Py_XSETREF(*layer.field, loaded);
    }

    // 6. The foreground layer at the bottom of the game's list.
    if (globalParxFg != nullptr && globalParxFg != Py_None) {
        if (PyObject_SetAttrString(globalParxFg, "zTest", Py_False) != 0 ||
            PyList_Insert(gameRenderlist, 0, globalParxFg) != 0) {
            return false;
        }
    }

    // 7-8. Message board and the start message.
    PyObject* newBoard = newInstance("MessageBoard", nullptr);
    if (newBoard == nullptr) {
        return false;
    }
    Py_XSETREF(board, newBoard);
    // The delay counts from the last frame time: with that at 12.0 and a delay of 0.5, the message
    // starts at 12.5.
    float start = frame_getLastFrameTime() + startMessageDelay;
    PyObject* key = PyUnicode_FromString("MessageStart");
    if (key == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "not enough memory to allocate string");
        return false;
    }
    PyObject* media = app.getMediaImpl(key, Py_False);
    Py_DECREF(key);
    if (media == nullptr) {
        PyErr_SetString(PyExc_Exception, "Couldn't get media MessageStart");
        return false;
    }
    // The "O" format needs a real object, so an unset subtitle is passed as None.
    PyObject* subtitle = startMessageSubtitle != nullptr ? startMessageSubtitle : Py_None;
    PyObject* shown = PyObject_CallMethod(board, "displayMessage", "OffO", media, static_cast<double>(start),
                                          static_cast<double>(startMessageDuration), subtitle);
    Py_DECREF(media);
    if (shown == nullptr) {
        return false;
    }
    Py_DECREF(shown);

    // 9. The skin's media.
    PyObject* bank = newInstance("MediaBank", nullptr);
    if (bank == nullptr) {
        return false;
    }
    // The bank is needed just for this call and is released before the result is checked, so the
    // failure path has nothing left to free.
    PyObject* loaded = PyObject_CallMethod(bank, "loadSkin", "(O)", app.skin != nullptr ? app.skin : Py_None);
    Py_DECREF(bank);
    if (loaded == nullptr) {
        return false;
    }
    Py_DECREF(loaded);

    // 10. Screen disturber.
    if (isDisturbed != 0) {
        PyObject* factory = newInstance("DisturberFactory", nullptr);
        if (factory == nullptr) {
            return false;
        }
        // The factory is temporary too; the disturber it makes is kept in the field and then
        // applied.
        PyObject* made = PyObject_CallMethod(factory, "createDisturber", nullptr);
        Py_DECREF(factory);
        if (made == nullptr) {
            return false;
        }
        Py_XSETREF(disturber, made);
        if (!callMethod(disturber, "apply")) {
            return false;
        }
    }

    // 11-12. The game's own set-up, silence.
    if (!callMethod(me, "initGame")) {
        return false;
    }
    // Must stay between initGame and the loop music: it ends sounds started during set-up, and
    // placed later it would stop the music as well.
    PyObject* stopped = callVantorFunction("stopAllSounds", nullptr);
    if (stopped == nullptr) {
        return false;
    }
    Py_DECREF(stopped);

    // 13-14. Loop music on voice group 1.
    if (gameId >= 0) {
        PyObject* play = PyObject_GetAttrString(me, "playSoundB");
        if (play == nullptr) {
            PyErr_SetString(PyExc_AttributeError, "Could not retrieve playSoundBFunction callable");
            return false;
        }
        PyObject* kwds = Py_BuildValue("{sssO}", "name", "music_loop", "loop", Py_True);
        PyObject* played = kwds != nullptr ? callWithKeywords(play, kwds) : nullptr;
        Py_XDECREF(kwds);
        Py_DECREF(play);
        if (played == nullptr) {
            return false;
        }
        Py_DECREF(played);
    }
    SoundEngine::getInstance()->setSoundMasterVolume(1, loopMusicVolume());

    // 15. Countdown timer.
    if (hasTimer() && !callMethod(me, "initTimer")) {
        return false;
    }

    // 16-17. Opening transition, then the board on top.
    PyObject* newTransition = newInstance("ParxTransition", "transition");
    if (newTransition == nullptr) {
        return false;
    }
    Py_XSETREF(transition, newTransition);
    if (!callMethod(transition, "resetTransitions") || !callMethod(transition, "startOut")) {
        return false;
    }
    // Append order decides the stacking: the transition covers the game and the timer, and the
    // board stays above the transition so that the start message remains visible.
    if (PyList_Append(gameRenderlist, transition) != 0 || PyList_Append(gameRenderlist, board) != 0) {
        return false;
    }

    // 18-20. No game time for this frame, the pause key, the game speed.
    PyObject* faked = callVantorFunction("fakeCurrentFrame", nullptr);
    if (faked == nullptr) {
        return false;
    }
    Py_DECREF(faked);
    // Pause is bound after the loading steps, so a failure in any of them leaves the previous
    // binding untouched.
    if (!bindPauseFunction()) {
        return false;
    }
    // Reached only when everything above succeeded; a failed set-up does not change the frame
    // multiplier here.
    frame_setFrameMultiplier(speedFactor);
    vantor_printMaximumStackUsageStatusImpl();
    return true;
}

}  // namespace vantor
