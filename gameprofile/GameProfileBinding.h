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

// Readies the type and adds it to `module` as "GameProfile"; 0, or -1 with
// the error set (and the failure logged).
int addGameProfileType(PyObject* module);

}  // namespace vantor
