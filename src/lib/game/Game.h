// The script type vantor.Game: one run of a mini-game, a sub-application
// with its states, timer, outro, pause menu and profile totals. Engine
// thread only.
#pragma once

#include <Python.h>

#include "lib/Application.h"
#include "lib/game/GameModule.h"

namespace vantor {

enum GameState {
    GAME_INTRO = 0,
    GAME_RUNNING = 1,
    GAME_WON = 2,
    GAME_LOST = 3,
    GAME_ABORTED = 4,
    GAME_PAUSED = 5,
    GAME_TRANSITION_IN = 6,
    GAME_END = 7,
};

struct Game {
    Application app;
    PyObject* transition;
    PyObject* startMessageSubtitle;
    PyObject* winOutroAnimList;
    PyObject* winOutroAnimations;
    PyObject* loseOutroAnimList;
    PyObject* loseOutroAnimations;
    PyObject* isInfiniteGame;
    PyObject* timer;
    PyObject* globalParxBg;
    PyObject* globalParxBgStartGame;
    PyObject* globalParxBgEndGame;
    PyObject* globalParxFg;
    PyObject* globalParxWin;
    PyObject* globalParxLose;
    PyObject* globalParxFgStartGame;
    PyObject* globalParxFgEndGame;
    PyObject* disturber;
    PyObject* renderlist;
    PyObject* gameRenderlist;
    PyObject* board;
    float duration;
    float introDuration;
    float startMessageDelay;
    float startMessageDuration;
    float outroDuration;
    float speedFactor;
    float speedFactorScaler;
    float transitionInTime;
    float time;
    float introTime;
    float outroTime;
    float realElapsedTime;
    float savedFrameMultiplier;
    int gameId;
    int gameState;
    int outcomeState;
    int stateBeforePause;
    int randomizePositions;
    int isDisturbed;
    char displayOutroAnimAboveFGParx;
    int handledPause;

    PyObject* self() { return reinterpret_cast<PyObject*>(this); }

    // Set-up (Game.cpp). Each returns false (or null) with the error set.
    void _computeScaledSpeedFactor();
    bool _createOutroAnimation(float x, float y, PyObject* descriptions, PyObject* output);
    PyObject* loadOptionnalParticles(const char* moduleName, const char* className, const char* skinKey);
    bool bindPauseFunction();
    bool initialize();
    bool initTimer(int x, int y, int width, int height);

    // Run (GameRun.cpp).
    // The timer runs only while isInfiniteGame is False itself.
    bool hasTimer() const;
    // 1 go on, 0 done, -1 error.
    int update();
    bool updateIntro();
    bool updateRunning();
    bool updateOutro();
    bool updateOutroAnimAndParx(PyObject* animations, PyObject* layer);
    bool updateTransitionIn();
    bool applyGlobalParxSetting(PyObject* layer, PyObject* setting);
    bool endIntro();
    bool updateTimer();
    bool winOrLose(int state, PyObject* animations, PyObject* layer, const char* hook);
    bool endGame();
    bool addOutroAnimation(PyObject* animations);
    bool endOutro();
    bool pause(int handled);
    bool resume();
    // 1 go on, 0 done, -1 error.
    int afterSubUpdate(int terminated);
    bool abort();
    bool shutdown();
};

// The 15 keywords of the constructor, in order, closed by null.
extern const char* const gameInitKwList[16];

}  // namespace vantor
