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

}  // namespace vantor
