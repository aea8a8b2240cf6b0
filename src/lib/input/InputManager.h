// Key states for the game's key masks: pressed, went down and went up this
// frame, with an optional autorepeat. Engine thread only.
#pragma once

#include <Python.h>

#include <map>

#include "psp/Singleton.h"

namespace vantor {

class InputManager : public tn::util::Singleton<InputManager> {
public:
    enum State {
        PRESSED = 0,
        WENT_DOWN = 1,
        WENT_UP = 2,
    };

    struct KeyState {
        bool pressed = false;
        bool repeating = false;
        bool wentDown = false;
        bool wentUp = false;
        bool autoRepeat = false;
        float timer = 0.0f;
    };

    struct KeyName {
        const char* name;
        long InputManager::*mask;
    };
    // The 36 named masks, in their fixed order.
    static const KeyName keyNames[36];

    InputManager();
    ~InputManager() override;

    // Samples the controller once and updates every key state. False with
    // an interpreter error set when the key-state override failed.
    bool update();
    // 1 down, 0 up, -1 with an interpreter error set.
    int getKeyState(long mask);
    // 1 or 0; -1 with ValueError for an unknown key or state.
    int isKeyInState(long mask, int state);
    // The key state of a mask, or null with ValueError "Key %ld not registered".
    KeyState* getKey(long mask);
    // Takes a reference to callable (may be null) and drops the old one.
    void setKeyStateOverride(PyObject* callable);
    PyObject* getKeyStateOverride() const { return keyStateOverride; }

    float autoRepeatRate;
    float autoRepeatDelay;
    std::map<long, KeyState> keyStates;
    PyObject* keyStateOverride;

    long UP;
    long DOWN;
    long LEFT;
    long RIGHT;
    long MENU_VALIDATE;
    long MENU_QUIT;
    long ACTION;
    long SHOOT_CELLS;
    long PAUSE;
    long LEFT_TRIGGER;
    long RIGHT_TRIGGER;
    long BUTTON_CROSS;
    long BUTTON_TRIANGLE;
    long BUTTON_CIRCLE;
    long BUTTON_SQUARE;
    long BUTTON_START;
    long BUTTON_SELECT;
    long SAMPLE_ACTION_1;
    long SAMPLE_ACTION_2;
    long SAMPLE_ACTION_3;
    long SAMPLE_ACTION_4;
    long SAMPLE_ACTION_5;
    long SAMPLE_ACTION_6;
    long SAMPLE_QUIT;
    long DEBUG_MODIFIER;
    long TAKE_SCREENSHOT;
    long QUIT_APPLICATION;
    long UNLOCK_ALL_KEY;
    long START_CPP_PROFILER_SESSION;
    long STOP_CPP_PROFILER_SESSION;
    long START_LOOPS_PROFILING;
    long STOP_LOOPS_PROFILING;
    long TOGGLE_FPS;
    long CONTINUE;
    long PARX_VIEWER_PAUSE;
    long PARX_VIEWER_RESTART;

private:
    void initKeyStateMap();
    void updateKey(KeyState& key, bool down, float frameDuration);
};

// Builds the module "inputmanager"; a new reference, or null with the error set.
PyObject* initInputManagerModule();

}  // namespace vantor
