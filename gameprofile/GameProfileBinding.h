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

// Readies the type and adds it to `module` as "GameProfile". A type that
// cannot be readied is logged and left out: the module goes on without it.
// -1 (error set) only when adding it failed.
int addGameProfileType(PyObject* module);

}  // namespace vantor
