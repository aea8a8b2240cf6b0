// The script type vantor.Sound: one loaded sound.
#pragma once

#include <Python.h>

#include "lib/sound/SoundImpl.h"

namespace vantor {

struct Sound {
    PyObject_HEAD
    SoundImpl* impl;
    PyObject* path;
};

extern PyTypeObject vantor_sound_type;

// The vantor.Sound objects alive: each one's end stops its voices, which
// waits for the mixer.
int liveSounds();

}  // namespace vantor
