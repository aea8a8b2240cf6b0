// vantor.Game: the states of a run, its frame update, pause and shutdown.
#include <Python.h>

#include "lib/PythonModuleManager.h"
#include "lib/VantorModule.h"
#include "lib/game/Game.h"
#include "lib/game/game_internal.h"
#include "psp/Frame.h"

namespace vantor {

namespace {

// Drives a run frame by frame: update() advances the clock of the current state, calls the script
// hooks and renders. The usual path is intro, running, won or lost, transition in and end, after
// which update() reports that it is done. Many steps are called by name on the script object, so a
// subclass can replace them. A pause parks the state in stateBeforePause, and afterSubUpdate()
// later acts on the menu's decision. Failures travel up as false or -1 with the Python error set.
// Optional objects count as absent when null or None.
bool present(PyObject* object)
{
    return object != nullptr && object != Py_None;
}

// True when the system asked the game to quit.
bool rebootRequested()
{
    PyObject* state = vantor_getRebootState(nullptr);
    bool requested = state == Py_True;
    Py_XDECREF(state);
    return requested;
}

// Runs `step` on every item of an outro list; false with the error set.
template <typename Step>
bool eachOutroItem(PyObject* items, Step step)
{
    // A null list and an object that cannot be iterated end in the same exception, which replaces
    // the one PyObject_GetIter raised.
    PyObject* iterator = items != nullptr ? PyObject_GetIter(items) : nullptr;
    if (iterator == nullptr) {
        PyErr_SetString(PyExc_Exception, "Couldn't create iterator with given outroAnimationList");
        return false;
    }
    PyObject* item;
    bool ok = true;
    while (ok && (item = PyIter_Next(iterator)) != nullptr) {
        ok = step(item);
        Py_DECREF(item);
    }
    Py_DECREF(iterator);
    // PyIter_Next returns null both at the end and on an error, so only the error indicator tells
    // a finished walk from a broken one.
    return ok && !PyErr_Occurred();
}

}  // namespace

bool Game::updateIntro()
{
    introTime += frame_getLastFrameDuration();
    // The test includes equality, so an introDuration of 0 ends the intro on the first update.
    if (introDuration <= introTime) {
        return callMethod(self(), "endIntro");
    }
    return true;
}

// Compares identity, so a field that is still null also counts as having no timer.
bool Game::hasTimer() const
{
    return isInfiniteGame == Py_False;
}

bool Game::updateRunning()
{
    // The clock also advances in an infinite game; only the timer and its time-out are left out.
    time += frame_getLastFrameDuration();
    if (hasTimer()) {
        return callMethod(self(), "updateTimer");
    }
    return true;
}

bool Game::updateOutroAnimAndParx(PyObject* animations, PyObject* layer)
{
    if (!eachOutroItem(animations, [](PyObject* animation) { return callMethod(animation, "update"); })) {
        return false;
    }
    return !present(layer) || callMethod(layer, "update");
}

bool Game::updateOutro()
{
    outroTime += frame_getLastFrameDuration();
    // endOutro() moves the state on to GAME_TRANSITION_IN, so neither branch below matches
    // afterwards and the outro gets no further update in that frame.
    if (outroDuration <= outroTime && !callMethod(self(), "endOutro")) {
        return false;
    }
    if (gameState == GAME_WON) {
        return updateOutroAnimAndParx(winOutroAnimations, globalParxWin);
    }
    if (gameState == GAME_LOST) {
        return updateOutroAnimAndParx(loseOutroAnimations, globalParxLose);
    }
    return true;
}

bool Game::updateTransitionIn()
{
    transitionInTime += frame_getLastFrameDuration();
    PyObject* value = PyObject_GetAttrString(transition, "duration");
    if (value == nullptr) {
        return false;
    }
    // -1.0 is both a possible value and the error return, hence the extra look at the error
    // indicator.
    double length = PyFloat_AsDouble(value);
    Py_DECREF(value);
    if (length == -1.0 && PyErr_Occurred()) {
        return false;
    }
    if (static_cast<float>(length) <= transitionInTime) {
        // Gives back the multiplier that endOutro() saved. GAME_END lasts only until the end of
        // the same update(), which turns it into the final outcome.
        frame_setFrameMultiplier(savedFrameMultiplier);
        gameState = GAME_END;
    }
    return true;
}

int Game::update()
{
    realElapsedTime += frame_getLastFrameRealDuration();
    // Tested ahead of the set-up checks, so a game that was aborted before init still ends
    // normally instead of raising.
    if (gameState == GAME_ABORTED) {
        return 0;
    }
    if (!app.checkInitialized()) {
        return -1;
    }
    if (transition == nullptr || board == nullptr || gameRenderlist == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Game.init() was not called");
        return -1;
    }
    PyObject* me = self();
    // These tests are separate rather than chained with else, so a state change takes effect in
    // the same frame. When endIntro() switches to GAME_RUNNING, updateRunning() follows at once
    // and adds this frame to time.
    if (gameState == GAME_INTRO && !updateIntro()) {
        return -1;
    }
    if (gameState == GAME_RUNNING && !updateRunning()) {
        return -1;
    }
    if ((gameState == GAME_WON || gameState == GAME_LOST) && !updateOutro()) {
        return -1;
    }
    if (gameState == GAME_TRANSITION_IN && !updateTransitionIn()) {
        return -1;
    }
    if (!app.updateInputs()) {
        return -1;
    }
    if (present(globalParxBg)) {
        // During the closing transition the background is still drawn but no longer updated, so it
        // stands still. It is rendered here, before updateGame and gameRenderlist, so later
        // drawing lands on top of it.
        if (gameState != GAME_TRANSITION_IN && !callMethod(globalParxBg, "update")) {
            return -1;
        }
        if (vantor_render_impl(globalParxBg, nullptr) < 0) {
            return -1;
        }
    }
    if (!callMethod(me, "updateGame")) {
        return -1;
    }
    if (present(globalParxFg) && gameState != GAME_TRANSITION_IN && !callMethod(globalParxFg, "update")) {
        return -1;
    }
    if (!callMethod(transition, "update") || !callMethod(board, "update")) {
        return -1;
    }
    if (vantor_render_impl(gameRenderlist, nullptr) < 0) {
        return -1;
    }
    if (rebootRequested()) {
        // A quit request overrides a win or loss reached in this frame, and shutdown() then does
        // not count the game.
        gameState = GAME_ABORTED;
        return 0;
    }
    if (gameState == GAME_END) {
        // Leaves GAME_WON or GAME_LOST in gameState for the caller to read. Since those are also
        // the outro states, update() should not be called again after it has returned 0.
        gameState = outcomeState;
        return 0;
    }
    return 1;
}

bool Game::applyGlobalParxSetting(PyObject* layer, PyObject* setting)
{
    if (!present(layer) || !present(setting)) {
        return true;
    }
    return callMethod(layer, "applySetting", setting);
}

bool Game::endIntro()
{
    // Makes a second call harmless, for instance when a script ends the intro early. The state
    // changes before startGame runs, so that hook may already call win() or lose().
    if (gameState != GAME_INTRO) {
        return true;
    }
    gameState = GAME_RUNNING;
    return applyGlobalParxSetting(globalParxBg, globalParxBgStartGame) &&
           applyGlobalParxSetting(globalParxFg, globalParxFgStartGame) && callMethod(self(), "startGame");
}

bool Game::updateTimer()
{
    // Without a timer object onTimeOut is not called either, because this return comes before the
    // duration test.
    if (!present(timer)) {
        return true;
    }
    // Asked for through the script object, so an override changes what the timer shows. The
    // time-out below still compares the raw fields.
    PyObject* elapsed = PyObject_CallMethod(self(), "getElapsedTime", nullptr);
    if (elapsed == nullptr) {
        return false;
    }
    bool ok = callMethod(timer, "setValue", elapsed);
    Py_DECREF(elapsed);
    if (!ok) {
        return false;
    }
    // Stays true on later frames, so onTimeOut is called on each of them until the state leaves
    // GAME_RUNNING.
    if (duration <= time) {
        return callMethod(self(), "onTimeOut");
    }
    return true;
}

bool Game::endGame()
{
    if (!app.checkInitialized()) {
        return false;
    }
    app.disableBindings();
    // bindPauseFunction() has to come after disableBindings(), or its binding would be disabled
    // along with the others.
    return applyGlobalParxSetting(globalParxBg, globalParxBgEndGame) &&
           applyGlobalParxSetting(globalParxFg, globalParxFgEndGame) && bindPauseFunction();
}

bool Game::addOutroAnimation(PyObject* animations)
{
    if (gameRenderlist == nullptr || !PyList_Check(gameRenderlist)) {
        PyErr_SetString(PyExc_RuntimeError, "Game.init() was not called");
        return false;
    }
    // Animations go in at the foreground layer's position, or at the front when there is no such
    // layer. With the layer at index 3, two animations land at 3 and 4 and push it to 5; with
    // displayOutroAnimAboveFGParx set they land at 4 and 5, behind it in the list.
    Py_ssize_t index = 0;
    if (present(globalParxFg)) {
        index = PySequence_Index(gameRenderlist, globalParxFg);
        if (index < 0) {
            return false;
        }
        if (displayOutroAnimAboveFGParx != 0) {
            ++index;
        }
    }
    PyObject* list = gameRenderlist;
    // index is captured by reference and grows with each insert, which keeps the animations in
    // their given order.
    return eachOutroItem(animations,
                         [list, &index](PyObject* animation) { return PyList_Insert(list, index++, animation) == 0; });
}

bool Game::winOrLose(int state, PyObject* animations, PyObject* layer, const char* hook)
{
    // The first result stands: a lose() after win() changes nothing, and neither call works while
    // the game is paused.
    if (gameState != GAME_RUNNING) {
        return true;
    }
    gameState = state;
    if (!endGame() || !addOutroAnimation(animations)) {
        return false;
    }
    // addOutroAnimation() has already verified that gameRenderlist is a list, so inserting
    // directly is valid here. Position 0 moves everything else back by one.
    if (present(layer) && PyList_Insert(gameRenderlist, 0, layer) != 0) {
        return false;
    }
    return callMethod(self(), hook);
}

bool Game::endOutro()
{
    // Whatever state holds at this moment becomes the outcome, so the call belongs in GAME_WON or
    // GAME_LOST.
    outcomeState = gameState;
    gameState = GAME_TRANSITION_IN;
    if (transition == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Game.init() was not called");
        return false;
    }
    if (!callMethod(transition, "startIn")) {
        return false;
    }
    // The multiplier is saved before it is set to 1, so a slowed or sped-up game does not affect
    // the transition's timing.
    savedFrameMultiplier = frame_getFrameMultiplier();
    frame_setFrameMultiplier(1.0f);
    return true;
}

bool Game::pause(int handled)
{
    // Stored before prePause runs, so the hook can read it; gameState still shows the state being
    // left.
    handledPause = handled;
    if (!callMethod(self(), "prePause")) {
        return false;
    }
    // Paused again (the menu ended without a decision): keep the state to
    // go back to.
    if (gameState != GAME_PAUSED) {
        stateBeforePause = gameState;
    }
    gameState = GAME_PAUSED;
    PyObject* menuClass = PythonModuleManager::getInstance()->getClass("PauseMenu");
    if (menuClass == nullptr) {
        return false;
    }
    PyObject* kwds = Py_BuildValue("{sO}", "resumeAvailable", handledPause != 0 ? Py_True : Py_False);
    PyObject* menu = kwds != nullptr ? callWithKeywords(menuClass, kwds) : nullptr;
    Py_XDECREF(kwds);
    if (menu == nullptr) {
        return false;
    }
    // The local reference to the menu is dropped after this whether or not scheduling worked.
    bool scheduled = app.checkInitialized() && app.setNextSubApplicationImpl(menu);
    Py_DECREF(menu);
    if (!scheduled) {
        return false;
    }
    // The disturber is lifted while the menu is up, and resume() applies it again.
    return !present(disturber) || callMethod(disturber, "unapply");
}

bool Game::resume()
{
    // Never paused (or already resumed): nothing to go back to.
    if (stateBeforePause == -1) {
        return true;
    }
    // The state is restored and the marker reset before the hooks run, so onResume sees the game
    // as it was and may pause again.
    gameState = stateBeforePause;
    stateBeforePause = -1;
    return callMethod(self(), "onResume") && callMethod(self(), "postPause") &&
           (!present(disturber) || callMethod(disturber, "apply"));
}

bool Game::abort()
{
    if (gameState != GAME_PAUSED) {
        return true;
    }
    gameState = GAME_ABORTED;
    return callMethod(self(), "onAbort");
}

int Game::afterSubUpdate(int terminated)
{
    if (terminated != 0 && gameState == GAME_PAUSED) {
        PyObject* menu = app.currentSubApplication;
        if (menu == nullptr) {
            PyErr_SetString(PyExc_RuntimeError, "the pause menu is gone");
            return -1;
        }
        // Keeps the menu alive while its attributes are read, since such a read can run script
        // code that replaces the current sub-application.
        Py_INCREF(menu);
        PyObject* shutdownFlag = PyObject_GetAttrString(menu, "shutdownMenuFlag");
        PyObject* resumeFlag = nullptr;
        // resumeGameFlag matters only once shutdownMenuFlag is True. Without that decision the
        // game stays in GAME_PAUSED and this method still returns 1.
        if (shutdownFlag == Py_True) {
            resumeFlag = PyObject_GetAttrString(menu, "resumeGameFlag");
        }
        Py_DECREF(menu);
        // All three results are worked out before the flags are released, so no released object is
        // looked at later.
        bool failed = shutdownFlag == nullptr || (shutdownFlag == Py_True && resumeFlag == nullptr);
        bool decided = shutdownFlag == Py_True;
        bool resumes = resumeFlag == Py_True;
        Py_XDECREF(shutdownFlag);
        Py_XDECREF(resumeFlag);
        if (failed) {
            return -1;
        }
        if (decided && resumes) {
            if (!resume()) {
                return -1;
            }
        } else if (decided) {
            return abort() ? 0 : -1;
        }
    }
    if (rebootRequested()) {
        gameState = GAME_ABORTED;
        return 0;
    }
    return 1;
}

bool Game::shutdown()
{
    PyObject* me = self();
    if (present(disturber)) {
        if (!callMethod(disturber, "unapply")) {
            return false;
        }
        // Dropping the disturber keeps a repeated shutdown() from unapplying it twice.
        Py_CLEAR(disturber);
    }
    // Has to come before the looping inter-screen sound is started below, which it would otherwise
    // silence.
    PyObject* stopped = callVantorFunction("stopAllSounds", nullptr);
    if (stopped == nullptr) {
        return false;
    }
    Py_DECREF(stopped);

    PyObject* play = PyObject_GetAttrString(me, "playSoundB");
    if (play == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "Could not retrieve playSoundBFunction callable");
        return false;
    }
    // Each step runs only if the one before gave a result, so a single test of played at the end
    // covers the whole chain.
    PyObject* screenClass = PythonModuleManager::getInstance()->getClass("InterScreen");
    PyObject* sound = screenClass != nullptr ? PyObject_GetAttrString(screenClass, "interScreenLoopSound") : nullptr;
    PyObject* kwds = sound != nullptr ? Py_BuildValue("{sOsO}", "loop", Py_True, "soundInstance", sound) : nullptr;
    PyObject* played = kwds != nullptr ? callWithKeywords(play, kwds) : nullptr;
    Py_XDECREF(kwds);
    Py_XDECREF(sound);
    Py_DECREF(play);
    if (played == nullptr) {
        return false;
    }
    Py_DECREF(played);

    PyObject* volumeArgs = Py_BuildValue("(if)", 1, static_cast<double>(loopMusicVolume()));
    PyObject* set = volumeArgs != nullptr ? callVantorFunction("setSoundMasterVolume", volumeArgs) : nullptr;
    Py_XDECREF(volumeArgs);
    if (set == nullptr) {
        return false;
    }
    Py_DECREF(set);

    // The player's totals: the time always, the game unless it was aborted.
    PyObject* profileClass = PythonModuleManager::getInstance()->getClass("Profile", "gameprofile");
    PyObject* profile = profileClass != nullptr ? PyObject_CallNoArgs(profileClass) : nullptr;
    if (profile == nullptr) {
        return false;
    }
    PyObject* playedTime = PyObject_GetAttrString(profile, "totalPlayedTime");
    double total = playedTime != nullptr ? PyFloat_AsDouble(playedTime) : -1.0;
    Py_XDECREF(playedTime);
    bool ok = playedTime != nullptr && !(total == -1.0 && PyErr_Occurred());
    if (ok) {
        // Adds unscaled real time, not the game clock: a stored 3600 and a run of 92.5 give
        // 3692.5. The sum is made in float precision.
        PyObject* value = PyFloat_FromDouble(static_cast<double>(static_cast<float>(total) + realElapsedTime));
        ok = value != nullptr && PyObject_SetAttrString(profile, "totalPlayedTime", value) == 0;
        Py_XDECREF(value);
        if (!ok && value != nullptr) {
            PyErr_SetString(PyExc_AttributeError, "Could not set totalPlayedTime member in Profile");
        }
    }
    // Any state other than GAME_ABORTED counts, so a lost game raises the total just as a won one
    // does, for example from 12 to 13.
    if (ok && gameState != GAME_ABORTED) {
        PyObject* games = PyObject_GetAttrString(profile, "totalGamePlayed");
        long count = games != nullptr ? PyLong_AsLong(games) : -1;
        Py_XDECREF(games);
        ok = games != nullptr && !(count == -1 && PyErr_Occurred());
        if (ok) {
            PyObject* value = PyLong_FromLong(count + 1);
            ok = value != nullptr && PyObject_SetAttrString(profile, "totalGamePlayed", value) == 0;
            Py_XDECREF(value);
            if (!ok && value != nullptr) {
                PyErr_SetString(PyExc_AttributeError, "Could not set totalGamePlayed member in Profile");
            }
        }
    }
    Py_DECREF(profile);
    // The hook runs while board and renderlist still exist, so a subclass can clean up with them.
    // It is skipped if the profile could not be updated.
    if (!ok || !callMethod(me, "shutdownGame")) {
        return false;
    }

    // The run may end while a changed multiplier is in force, and the setting is not part of this
    // object, so it would outlive the game.
    frame_setFrameMultiplier(1.0f);
    // With board gone, a later update() raises the error about init unless the game was aborted.
    Py_CLEAR(board);
    Py_CLEAR(renderlist);
    if (!app.checkInitialized()) {
        return false;
    }
    app.clearBindings(false);

    PyObject* bankClass = PythonModuleManager::getInstance()->getClass("MediaBank");
    PyObject* bank = bankClass != nullptr ? PyObject_CallNoArgs(bankClass) : nullptr;
    if (bank == nullptr) {
        return false;
    }
    PyObject* unloaded = PyObject_CallMethod(bank, "unloadSkin", "(O)", app.skin != nullptr ? app.skin : Py_None);
    Py_DECREF(bank);
    if (unloaded == nullptr) {
        return false;
    }
    Py_DECREF(unloaded);
    return true;
}

}  // namespace vantor
