// The host layer reaching up into the engine through a relative path.
#include "../../src/psp/Reader.cpp"
