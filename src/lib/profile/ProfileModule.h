// Module functions of the memory stick's files, folder listings, ".fat"
// directories, the save-data dialog and the message dialog.
#pragma once

#include "lib/python/ModulePart.h"

namespace vantor {

extern const ModulePart kProfilePart;

}  // namespace vantor
