// One right include, then a host internal and a file of an engine layer
// that the host layer may not reach.
#include "sce_io.h"
#include "psp/psp_internal.h"
