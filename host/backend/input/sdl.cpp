// Keyboard and gamepad of the sdl back end, mapped to the console's pad.
// The map is documented in the README.
#include <SDL.h>

#include <cstdlib>

#include "backend/input.h"
#include "backend/driver.h"

namespace backend {
namespace {

// One bit per button, so that held buttons combine with OR: kUp and kCross together are 0x4010.
enum : uint32_t {
    kSelect = 0x1,
    kStart = 0x8,
    kUp = 0x10,
    kRight = 0x20,
    kDown = 0x40,
    kLeft = 0x80,
    kL = 0x100,
    kR = 0x200,
    kTriangle = 0x1000,
    kCircle = 0x2000,
    kCross = 0x4000,
    kSquare = 0x8000,
    kHold = 0x20000,
    kQuit = 0x40000,
};

struct KeyBit {
    SDL_Scancode key;
    uint32_t bit;
};

// Scancodes name places on the keyboard, whatever its layout. Two keys may share a bit, as K and
// Return do. W, A, S and D are missing here because sdlRead turns them into the stick.
const KeyBit kKeys[] = {
    {SDL_SCANCODE_UP, kUp},         {SDL_SCANCODE_DOWN, kDown},     {SDL_SCANCODE_LEFT, kLeft},
    {SDL_SCANCODE_RIGHT, kRight},   {SDL_SCANCODE_K, kCross},       {SDL_SCANCODE_RETURN, kCross},
    {SDL_SCANCODE_L, kCircle},      {SDL_SCANCODE_BACKSPACE, kCircle}, {SDL_SCANCODE_I, kTriangle},
    {SDL_SCANCODE_J, kSquare},      {SDL_SCANCODE_Q, kL},           {SDL_SCANCODE_E, kR},
    {SDL_SCANCODE_SPACE, kStart},   {SDL_SCANCODE_TAB, kSelect},    {SDL_SCANCODE_H, kHold},
    {SDL_SCANCODE_ESCAPE, kQuit},
};

struct PadBit {
    SDL_GameControllerButton button;
    uint32_t bit;
};

// Used for both the queued presses and the held state, so the two agree on the mapping.
const PadBit kPadButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, kCross},          {SDL_CONTROLLER_BUTTON_B, kCircle},
    {SDL_CONTROLLER_BUTTON_X, kSquare},         {SDL_CONTROLLER_BUTTON_Y, kTriangle},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kL},   {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kR},
    {SDL_CONTROLLER_BUTTON_START, kStart},      {SDL_CONTROLLER_BUTTON_BACK, kSelect},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kUp},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kLeft},   {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kRight},
    {SDL_CONTROLLER_BUTTON_GUIDE, kQuit},
};

struct Input {
    bool tried = false;
    bool controllers = false;
    SDL_GameController* pad = nullptr;
};

Input g_input;

// -32768..32767 to 0..255 with 0 at 128.
uint8_t axisByte(Sint16 v) { return uint8_t((int(v) + 32768) >> 8); }

// Keeps the current pad while it is attached, else closes it and takes the first that opens. With
// none open the search runs again at each read, which is how a pad plugged in later is found.
void openFirstPad() {
    if (g_input.pad && SDL_GameControllerGetAttached(g_input.pad)) return;
    if (g_input.pad) SDL_GameControllerClose(g_input.pad);
    g_input.pad = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_IsGameController(i) && (g_input.pad = SDL_GameControllerOpen(i)) != nullptr) return;
    }
}

bool sdlRead(PadInput& out) {
    if (!g_input.tried) {
        // Set before the result is known, so a failed start is not repeated at every read; the
        // keyboard works without it.
        g_input.tried = true;
        g_input.controllers = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    }
    // Must come first: it brings the state arrays up to date and fills the queue that is read
    // below.
    SDL_PumpEvents();
    // The state arrays say what is held now; the presses queued since the
    // last read add what was pressed and released in between, held for this
    // one read. The other key and device events are dropped so the queue
    // does not fill up.
    uint32_t tapped = 0;
    // Kept by key and not as button bits, since the stick keys have no bit and must catch short
    // taps too.
    bool tappedKeys[SDL_NUM_SCANCODES] = {};
    SDL_Event ev;
    // The range holds one event type, so events of other types stay in the queue.
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYDOWN) > 0) {
        if (ev.key.keysym.scancode >= 0 && ev.key.keysym.scancode < SDL_NUM_SCANCODES)
            tappedKeys[ev.key.keysym.scancode] = true;
    }
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONDOWN) > 0) {
        for (const PadBit& b : kPadButtons) {
            if (ev.cbutton.button == b.button) tapped |= b.bit;
        }
    }
    // Only after the presses are taken out, or short taps would be lost. Quit and window events
    // lie outside both ranges and stay queued.
    SDL_FlushEvents(SDL_KEYDOWN, SDL_KEYMAPCHANGED);
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERDEVICEREMAPPED);
    if (g_input.controllers) openFirstPad();

    PadInput in;
    const Uint8* state = SDL_GetKeyboardState(nullptr);
    auto down = [&](SDL_Scancode key) { return state[key] || tappedKeys[key]; };
    for (const KeyBit& k : kKeys) {
        if (down(k.key)) in.buttons |= k.bit;
    }
    in.buttons |= tapped;
    // Opposite keys cancel out: A with D leaves x at 0, which means centre, or the pad's stick if
    // there is one.
    int x = 0, y = 0;
    if (down(SDL_SCANCODE_A)) x -= 1;
    if (down(SDL_SCANCODE_D)) x += 1;
    if (down(SDL_SCANCODE_W)) y -= 1;
    if (down(SDL_SCANCODE_S)) y += 1;
    in.lx = uint8_t(x < 0 ? 0 : x > 0 ? 255 : 128);
    in.ly = uint8_t(y < 0 ? 0 : y > 0 ? 255 : 128);

    if (g_input.pad) {
        for (const PadBit& b : kPadButtons) {
            if (SDL_GameControllerGetButton(g_input.pad, b.button)) in.buttons |= b.bit;
        }
        // Keys win over the stick for each axis apart: with D held, lx stays 255 while ly still
        // follows the pad.
        if (x == 0) in.lx = axisByte(SDL_GameControllerGetAxis(g_input.pad, SDL_CONTROLLER_AXIS_LEFTX));
        if (y == 0) in.ly = axisByte(SDL_GameControllerGetAxis(g_input.pad, SDL_CONTROLLER_AXIS_LEFTY));
        // Triggers run from 0 to 32767, so they count as pressed from about half way, and share
        // their bits with the shoulder buttons.
        if (SDL_GameControllerGetAxis(g_input.pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 16384) in.buttons |= kL;
        if (SDL_GameControllerGetAxis(g_input.pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 16384) in.buttons |= kR;
    }
    out = in;
    return true;
}

}  // namespace

extern const InputDriver kInputSdl = {"sdl", sdlRead};

}  // namespace backend
