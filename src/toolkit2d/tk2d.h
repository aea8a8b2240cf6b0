// The 2D vector toolkit.
#pragma once

#include "toolkit2d/tk2dglobals.h"
#include "toolkit2d/tk2dbrush.h"
#include "toolkit2d/tk2dpath.h"
