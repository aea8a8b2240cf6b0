// The script type vantor.GameProfile over a player profile.
#pragma once

#include <Python.h>

namespace vantor {

class GameProfile;

struct GameProfileBinding {
    PyObject_HEAD
    GameProfile* profile;
};

extern PyTypeObject gameprofile_type;

}  // namespace vantor
