// Rendering kit: everything.
#pragma once

#include "rk/rkcore.h"
#include "rk/rkmath.h"
#include "rk/rkframe.h"
#include "rk/rkfs.h"
#include "rk/rkstream.h"
#include "rk/rkraster.h"
#include "rk/rkimage.h"
#include "rk/rktexture.h"
#include "rk/rkengine.h"
#include "rk/rkcamera.h"
#include "rk/rkrenderstate.h"
#include "rk/rkim3d.h"
#include "rk/rkgeometry.h"
