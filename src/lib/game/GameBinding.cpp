// Script type vantor.Game: constructor, methods, members and constants.
#include <Python.h>
#include <structmember.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "lib/game/Game.h"
#include "lib/python/Binding.h"
#include "psp/PspTarnelLog.h"

namespace vantor {

namespace {

// Makes Game available to scripts as a type they can subclass, built on the application type. The
// wrappers hold little logic: they parse arguments, forward to the Game members and turn a failed
// result into the Python exception that is already set. Hooks such as updateGame and onWin are
// registered as methods that do nothing, and the run calls them by name, so a subclass replaces
// them just by defining them. The constructor only stores settings and start values; init has to
// follow before update can work.
Game* asGame(PyObject* object)
{
    return reinterpret_cast<Game*>(object);
}

// The object fields, for the collector and for clearing.
const size_t kObjectFields[] = {
    offsetof(Game, transition),          offsetof(Game, startMessageSubtitle), offsetof(Game, winOutroAnimList),
    offsetof(Game, winOutroAnimations),  offsetof(Game, loseOutroAnimList),    offsetof(Game, loseOutroAnimations),
    offsetof(Game, isInfiniteGame),      offsetof(Game, timer),                offsetof(Game, globalParxBg),
    offsetof(Game, globalParxBgStartGame), offsetof(Game, globalParxBgEndGame), offsetof(Game, globalParxFg),
    offsetof(Game, globalParxWin),       offsetof(Game, globalParxLose),       offsetof(Game, globalParxFgStartGame),
    offsetof(Game, globalParxFgEndGame), offsetof(Game, disturber),            offsetof(Game, renderlist),
    offsetof(Game, gameRenderlist),      offsetof(Game, board),
};

// Returns a reference to the slot, not a copy of the pointer, because Py_CLEAR has to write null
// back into the object.
PyObject*& fieldAt(PyObject* self, size_t offset)
{
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + offset);
}

// Py_VISIT skips null slots and returns from this function at once if the visitor gives a non-zero
// result. An object field missing from kObjectFields would hide its reference cycles from the
// collector and would not be released in game_dealloc either.
int game_traverse(PyObject* self, visitproc visit, void* arg)
{
    for (size_t offset : kObjectFields) {
        Py_VISIT(fieldAt(self, offset));
    }
    return application_traverse(self, visit, arg);
}

// Breaks reference cycles found by the collector. The slots are null afterwards, not None, which
// is one reason why the run tests for both.
int game_clear(PyObject* self)
{
    for (size_t offset : kObjectFields) {
        Py_CLEAR(fieldAt(self, offset));
    }
    return application_clear(self);
}

void game_dealloc(PyObject* self)
{
    // Untracking comes first: releasing the fields can run arbitrary script code and start a
    // collection, which must not traverse a half-dismantled object.
    PyObject_GC_UnTrack(self);
    for (size_t offset : kObjectFields) {
        Py_CLEAR(fieldAt(self, offset));
    }
    // The base part goes last, since the object must not be touched once its deallocator has run.
    application_dealloc(self);
}

// Every argument is optional. Python allows __init__ to run again on the same object, so object
// fields are replaced with Py_XSETREF, which releases the old value. After a failure the fields
// stored so far keep their new values.
int game_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    Game* self = asGame(object);
    float duration = 0.0f;
    float introDuration = 0.0f;
    float startMessageDelay = 0.0f;
    float startMessageDuration = 0.0f;
    float outroDuration = 0.0f;
    PyObject* skin = nullptr;
    PyObject* subtitle = nullptr;
    float speedFactor = 1.0f;
    float speedFactorScaler = 1.0f;
    PyObject* winList = nullptr;
    PyObject* loseList = nullptr;
    char above = 0;
    int gameId = -1;
    PyObject* infinite = nullptr;
    int randomize = 0;
    // The format letters must match gameInitKwList and the addresses below in number and order.
    // Objects parsed with "O" are borrowed, so whatever is kept needs a reference of its own.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|fffffOOffOObiOi:Game", const_cast<char**>(gameInitKwList),
                                     &duration, &introDuration, &startMessageDelay, &startMessageDuration,
                                     &outroDuration, &skin, &subtitle, &speedFactor, &speedFactorScaler, &winList,
                                     &loseList, &above, &gameId, &infinite, &randomize)) {
        return -1;
    }
    self->duration = duration;
    self->introDuration = introDuration;
    self->startMessageDelay = startMessageDelay;
    self->startMessageDuration = startMessageDuration;
    self->outroDuration = outroDuration;
    self->speedFactor = speedFactor;
    self->speedFactorScaler = speedFactorScaler;
    self->displayOutroAnimAboveFGParx = above;
    self->gameId = gameId;
    self->randomizePositions = randomize;
    // The clocks restart at zero here, so a second constructor call does not carry over time from
    // an earlier run.
    self->time = self->introTime = self->outroTime = self->realElapsedTime = 0.0f;
    self->savedFrameMultiplier = 0.0f;

    // Both branches leave this function owning exactly one reference to skin, so every exit from
    // here on has to release it once.
    if (skin != nullptr) {
        Py_INCREF(skin);
    } else {
        skin = Py_BuildValue("{ss}", "MessageStart", "/korvale/common/graphics/message_start.img");
        if (skin == nullptr) {
            return -1;
        }
    }
    Py_XSETREF(self->startMessageSubtitle, Py_NewRef(subtitle != nullptr ? subtitle : Py_None));
    // Without a list from the caller each game gets a fresh one of its own. A list that was passed
    // in is shared with the caller, not copied.
    for (auto [given, field] : {std::pair{winList, &self->winOutroAnimList}, std::pair{loseList, &self->loseOutroAnimList}}) {
        PyObject* list = given != nullptr ? Py_NewRef(given) : PyList_New(0);
        if (list == nullptr) {
            Py_DECREF(skin);
            PyErr_SetString(PyExc_MemoryError, "Could not allocate enough memory to instantiate new List");
            return -1;
        }
        Py_XSETREF(*field, list);
    }
    // Only a real bool is accepted because hasTimer() compares the object's identity with
    // Py_False. A plain 0 would pass as false in Python but would not switch the timer on.
    if (infinite != nullptr && !PyBool_Check(infinite)) {
        Py_DECREF(skin);
        PyErr_SetString(PyExc_TypeError, "Expected bool for isInfiniteGame parameter");
        return -1;
    }
    Py_XSETREF(self->isInfiniteGame, Py_NewRef(infinite != nullptr ? infinite : Py_False));

    // The cast to unsigned covers both ends of the range in one test: the default -1 becomes a
    // huge number and gets no music entry. An id of 7 gives
    // "/korvale/games/007/007_loopmusic.snd", 36 characters plus the terminator, which fits the 40
    // bytes.
    if (static_cast<unsigned>(gameId) < 1000u) {
        char path[40] = {0};
        int written = std::snprintf(path, sizeof(path), "/korvale/games/%03d/%03d_loopmusic.snd", gameId, gameId);
        if (written <= 0) {
            TN_LOG_WARNING("%s", "Couldn't create mediaId string for loopmusic");
        } else {
            // "(s)" builds a tuple with one element, unlike "s", which would give a bare string.
            PyObject* entry = Py_BuildValue("(s)", path);
            PyObject* key = PyUnicode_FromString("music_loop");
            // The entry is written into the skin object itself, so a caller who passed one sees
            // "music_loop" added or replaced there. PyObject_SetItem takes its own references,
            // which is why entry and key are released on both paths.
            bool stored = entry != nullptr && key != nullptr && PyObject_SetItem(skin, key, entry) == 0;
            Py_XDECREF(entry);
            Py_XDECREF(key);
            if (!stored) {
                Py_DECREF(skin);
                PyErr_SetString(PyExc_Exception, "Couldn't set musicloop entry in the skin");
                return -1;
            }
        }
    }

    // The base class starts up with the completed skin, so the music entry has to be in place
    // before this call. The local reference is dropped whether it succeeds or not.
    int result = self->app.application_initImpl(skin);
    Py_DECREF(skin);
    if (result < 0) {
        return -1;
    }

    self->transitionInTime = 0.0f;
    // -1 lies outside GameState and means that there is no state to return to; resume() does
    // nothing while it is set. outcomeState uses the same value until an outro ends.
    self->stateBeforePause = -1;
    self->gameState = GAME_INTRO;
    self->outcomeState = -1;
    // These optional parts start as None. transition, board and gameRenderlist are deliberately
    // not in the list: on a new object they stay null, and update() takes null as the sign that
    // init has not run.
    for (PyObject** field : {&self->timer, &self->globalParxBg, &self->globalParxBgStartGame, &self->globalParxBgEndGame,
                             &self->globalParxFg, &self->globalParxWin, &self->globalParxLose,
                             &self->globalParxFgStartGame, &self->globalParxFgEndGame, &self->disturber}) {
        Py_XSETREF(*field, Py_NewRef(Py_None));
    }
    self->_computeScaledSpeedFactor();
    self->handledPause = 0;
    self->isDisturbed = 0;
    return 0;
}

// Shared body of all overridable hooks. It lets the run call a hook without first asking whether
// the subclass defines it.
PyObject* game_emptyNoArgsFunction(PyObject*, PyObject*)
{
    Py_RETURN_NONE;
}

// Expects the Python error to be set already when ok is false; returning null without one would
// raise a SystemError.
PyObject* noneOrError(bool ok)
{
    if (!ok) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// The expression is pasted behind asGame(self)->, so only its first name is looked up on the game.
// Arguments that read fields have to spell out asGame(self) again, as win and lose do.
#define GAME_CALL(name, expression)                  \
    PyObject* game_##name(PyObject* self, PyObject*) \
    {                                                \
        return noneOrError(asGame(self)->expression); \
    }

// win and lose share one routine and differ in the target state, animations, particle layer and
// hook. Outside GAME_RUNNING the call has no effect and still returns None.
GAME_CALL(win, winOrLose(GAME_WON, asGame(self)->winOutroAnimations, asGame(self)->globalParxWin, "onWin"))
GAME_CALL(lose, winOrLose(GAME_LOST, asGame(self)->loseOutroAnimations, asGame(self)->globalParxLose, "onLose"))
GAME_CALL(initialize, initialize())
GAME_CALL(shutdown, shutdown())
GAME_CALL(resume, resume())
GAME_CALL(abort, abort())
GAME_CALL(endIntro, endIntro())
GAME_CALL(endOutro, endOutro())

#undef GAME_CALL

PyObject* game_quit(PyObject* self, PyObject*)
{
    // Works from every state and calls no hook, whereas abort() acts only on a paused game and
    // calls onAbort. The next update() returns False.
    asGame(self)->gameState = GAME_ABORTED;
    Py_RETURN_NONE;
}

PyObject* game_returnToIntroState(PyObject* self, PyObject*)
{
    // Only the state changes. introTime keeps its value, so with introDuration 2.0 and introTime
    // at 2.1 the next update ends the intro again; a script that wants the full intro sets
    // introTime back to 0 as well.
    asGame(self)->gameState = GAME_INTRO;
    Py_RETURN_NONE;
}

PyObject* game_pause(PyObject* self, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"handledPause", nullptr};
    int handled = 1;
    // Set ahead of parsing; pause() then overwrites it with the parsed value. Calling without an
    // argument means 1, which offers resuming in the menu.
    asGame(self)->handledPause = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|i:pause", const_cast<char**>(keywords), &handled)) {
        return nullptr;
    }
    return noneOrError(asGame(self)->pause(handled));
}

PyObject* game_initTimer(PyObject* self, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"x", "y", "width", "height", nullptr};
    int x = 240;
    int y = 8;
    int width = 512;
    int height = 16;
    // Arguments left out keep their defaults: initTimer(y=20) passes 240, 20, 512 and 16.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|iiii:initTimer", const_cast<char**>(keywords), &x, &y, &width,
                                     &height)) {
        return nullptr;
    }
    return noneOrError(asGame(self)->initTimer(x, y, width, height));
}

PyObject* game_updateTimer(PyObject* self, PyObject*)
{
    if (!asGame(self)->updateTimer()) {
        return nullptr;
    }
    // Returns True rather than None on success, including when there is no timer object.
    Py_RETURN_TRUE;
}

PyObject* game_update(PyObject* self, PyObject*)
{
    // Maps -1 to an exception, 0 to False and 1 to True. The caller should go on with frames only
    // while it gets True.
    int result = asGame(self)->update();
    if (result < 0) {
        return nullptr;
    }
    return PyBool_FromLong(result);
}

PyObject* game_afterSubUpdate(PyObject* self, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"terminated", nullptr};
    // Unlike in the other wrappers the argument is required here. The "b" format writes a single
    // byte, so the variable must be a char and not an int.
    char terminated = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "b:afterSubUpdate", const_cast<char**>(keywords), &terminated)) {
        return nullptr;
    }
    int result = asGame(self)->afterSubUpdate(terminated);
    if (result < 0) {
        return nullptr;
    }
    return PyBool_FromLong(result);
}

PyObject* game_getRemainingTime(PyObject* self, PyObject*)
{
    // Clamped at zero: with a duration of 60 and a time of 61.5 the result is 0.0, not -1.5.
    float remaining = asGame(self)->duration - asGame(self)->time;
    return PyFloat_FromDouble(remaining < 0.0f ? 0.0 : remaining);
}

PyObject* game_getElapsedTime(PyObject* self, PyObject*)
{
    const Game* game = asGame(self);
    // Capped at duration, so 61.5 of 60 seconds reads as 60. updateTimer() passes this value on,
    // which keeps the displayed timer within its range.
    return PyFloat_FromDouble(game->time < game->duration ? game->time : game->duration);
}

PyObject* getGameState(PyObject* self, void*)
{
    return PyLong_FromLong(asGame(self)->gameState);
}

// The run looks these names up on the script object, so renaming an entry also means changing the
// callMethod() strings in the run. The script name init leads to initialize(), while initGame is
// the hook for subclasses.
PyMethodDef game_methods[] = {
    {"win", game_win, METH_NOARGS, "Game.win() win the game, against the no"},
    {"lose", game_lose, METH_NOARGS, "Game.lose() lose the game"},
    {"onWin", game_emptyNoArgsFunction, METH_NOARGS,
     "Game.onWin() called when the game reaches the GAME_WON state *to be overrided*"},
    {"onLose", game_emptyNoArgsFunction, METH_NOARGS,
     "Game.onLose() called when the game reaches the GAME_LOSE state *to be overrided*"},
    {"updateGame", game_emptyNoArgsFunction, METH_NOARGS, "Game.updateGame() *to be overrided*"},
    {"startGame", game_emptyNoArgsFunction, METH_NOARGS, "Game.startGame() *to be overrided*"},
    {"onTimeOut", game_emptyNoArgsFunction, METH_NOARGS, "Game.onTimeOut() called when the time is up *to be overrided*"},
    {"init", game_initialize, METH_NOARGS, "Game.init()"},
    {"initGame", game_emptyNoArgsFunction, METH_NOARGS, "Game.initGame() *to be overrided*"},
    {"shutdown", game_shutdown, METH_NOARGS, "Game.shutdown()"},
    {"shutdownGame", game_emptyNoArgsFunction, METH_NOARGS, "Game.shutdownGame() *to be overrided*"},
    {"pause", KW(game_pause), METH_VARARGS | METH_KEYWORDS, "Game.pause()"},
    {"resume", game_resume, METH_NOARGS, "Game.resume()"},
    {"onResume", game_emptyNoArgsFunction, METH_NOARGS, nullptr},
    {"prePause", game_emptyNoArgsFunction, METH_NOARGS, "Game.prePause() called before pause *to be overrided*"},
    {"postPause", game_emptyNoArgsFunction, METH_NOARGS, "Game.postPause() called after pause *to be overrided*"},
    {"quit", game_quit, METH_NOARGS, "Game.quit()"},
    {"onAbort", game_emptyNoArgsFunction, METH_NOARGS, nullptr},
    {"abort", game_abort, METH_NOARGS, "Game.abort() abort game"},
    {"initTimer", KW(game_initTimer), METH_VARARGS | METH_KEYWORDS, "Game.initTimer()  *can be overrided*"},
    {"updateTimer", game_updateTimer, METH_NOARGS, "Game.updateTimer() *can be overrided*"},
    {"endIntro", game_endIntro, METH_NOARGS, "Game.endIntro()"},
    {"endOutro", game_endOutro, METH_NOARGS, "Game.endOutro()"},
    {"afterSubUpdate", KW(game_afterSubUpdate), METH_VARARGS | METH_KEYWORDS, "Game.afterSubUpdate()"},
    {"update", game_update, METH_NOARGS, "Game.update()"},
    {"getRemainingTime", game_getRemainingTime, METH_NOARGS, "Game.getRemainingTime()"},
    {"getElapsedTime", game_getElapsedTime, METH_NOARGS, "Game.getElapsedTime()"},
    {"returnToIntroState", game_returnToIntroState, METH_NOARGS, "Game.returnToIntroState()"},
    {nullptr, nullptr, 0, nullptr},
};

// The member name is turned into the script name, so renaming a field in Game also renames the
// attribute that scripts use.
#define FLOAT_MEMBER(name) {#name, T_FLOAT, offsetof(Game, name), 0, #name " member"}
#define OBJECT_MEMBER(name, doc) {#name, T_OBJECT, offsetof(Game, name), 0, doc}

// The zero flags make these writable from scripts without a type check for the objects. Deleting
// an object attribute leaves null in the slot, and reading null yields None.
PyMemberDef game_members[] = {
    {"handledPause", T_INT, offsetof(Game, handledPause), 0, "handledPause instance"},
    OBJECT_MEMBER(transition, "Transition instance"),
    FLOAT_MEMBER(introTime),
    FLOAT_MEMBER(introDuration),
    FLOAT_MEMBER(outroTime),
    FLOAT_MEMBER(outroDuration),
    FLOAT_MEMBER(time),
    FLOAT_MEMBER(duration),
    FLOAT_MEMBER(transitionInTime),
    OBJECT_MEMBER(timer, "Timer instance"),
    {"gameId", T_INT, offsetof(Game, gameId), 0, "gameId instance"},
    OBJECT_MEMBER(renderlist, "renderlist instance"),
    OBJECT_MEMBER(gameRenderlist, "gameRenderlist instance"),
    OBJECT_MEMBER(board, "board instance"),
    FLOAT_MEMBER(speedFactor),
    FLOAT_MEMBER(speedFactorScaler),
    OBJECT_MEMBER(globalParxWin, "globalParxWin member"),
    OBJECT_MEMBER(globalParxLose, "globalParxLose member"),
    OBJECT_MEMBER(globalParxBg, "globalParxBg member"),
    OBJECT_MEMBER(globalParxFg, "globalParxFg member"),
    OBJECT_MEMBER(globalParxBgStartGame, "globalParxBgStartGame member"),
    OBJECT_MEMBER(globalParxBgEndGame, "globalParxBgEndGame member"),
    OBJECT_MEMBER(isInfiniteGame, "isInfiniteGame member"),
    {"randomizePositions", T_INT, offsetof(Game, randomizePositions), 0, "randomizePositions member"},
    {"isDisturbed", T_INT, offsetof(Game, isDisturbed), 0, "isDisturbed member"},
    {nullptr, 0, 0, 0, nullptr},
};

#undef FLOAT_MEMBER
#undef OBJECT_MEMBER

// With no setter, assigning gameState raises AttributeError. State changes go through the methods,
// which carry the side effects of each step.
PyGetSetDef gameGetSet[] = {
    {"gameState", getGameState, nullptr, "property on the gameState (read only)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The lambda runs once during static initialisation and only fills in the slots; PyType_Ready
// still has to run on the type before it is used.
PyTypeObject vantor_game_type = [] {
    PyTypeObject t = makeTypeObject("vantor.Game", sizeof(Game), "vantor.Game class",
                                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC);
    // Inheriting works because Application is the first member of Game, so one pointer is valid
    // for both. Another member placed in front of it would break every base method.
    t.tp_base = &vantor_application_type;
    // PyType_GenericNew hands out zeroed memory, so the first Py_XSETREF in game_init finds null
    // instead of garbage.
    t.tp_new = PyType_GenericNew;
    t.tp_init = game_init;
    t.tp_dealloc = game_dealloc;
    t.tp_traverse = game_traverse;
    t.tp_clear = game_clear;
    t.tp_methods = game_methods;
    t.tp_members = game_members;
    t.tp_getset = gameGetSet;
    return t;
}();

// Returns 0, or -1 with the error set. Constants added before a failure stay in the module.
int game_addConstants(PyObject* module)
{
    static const IntConstant states[] = {
        {"GAME_INTRO", GAME_INTRO},     {"GAME_RUNNING", GAME_RUNNING}, {"GAME_WON", GAME_WON},
        {"GAME_LOST", GAME_LOST},       {"GAME_ABORTED", GAME_ABORTED}, {"GAME_PAUSED", GAME_PAUSED},
        {"GAME_TRANSITION_IN", GAME_TRANSITION_IN}, {"GAME_END", GAME_END},
    };
    if (addInts(module, states) < 0) {
        return -1;
    }
    PyObject* names = PyList_New(0);
    if (names == nullptr) {
        return -1;
    }
    // Publishes the constructor's keywords in order, from the same array that parses them, so the
    // two cannot drift apart. The walk depends on the closing null.
    for (const char* const* name = gameInitKwList; *name != nullptr; ++name) {
        PyObject* text = PyUnicode_FromString(*name);
        if (text == nullptr || PyList_Append(names, text) != 0) {
            Py_XDECREF(text);
            Py_DECREF(names);
            return -1;
        }
        // PyList_Append took its own reference, so the one from creating the string is released.
        Py_DECREF(text);
    }
    // PyModule_AddObject takes over the reference only on success; after a failure the list still
    // belongs to this function and is released before -1 is returned.
    return PyModule_AddObject(module, "GAME_INIT_ARGS", names) == 0 ? 0 : (Py_DECREF(names), -1);
}

}  // namespace vantor
