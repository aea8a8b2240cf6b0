// The game-play share of the module "vantor": the types vantor.Game (with
// its constants) and the asteroid mini-game's objects.
#pragma once

#include <Python.h>

namespace vantor {

extern PyTypeObject vantor_game_type;
extern PyTypeObject vantor_agobject_type;
extern PyTypeObject vantor_starship_type;
extern PyTypeObject vantor_playerbeam_type;
extern PyTypeObject vantor_asteroidgame_type;

// The finish hook of vantor.Game: GAME_INTRO ... GAME_END, GAME_INIT_ARGS.
int game_addConstants(PyObject* module);

}  // namespace vantor
