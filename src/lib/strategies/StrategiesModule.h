// The particle strategies' share of the module "vantor": the 22 types in
// their registration order, each with its finish hook.
#pragma once

#include <Python.h>

#include "strategies/ParticlesStrategies.h"

namespace vantor {

struct StrategyType {
    const char* name;
    PyTypeObject* type;
    int (*finish)(PyObject* module);
};

extern const StrategyType kStrategyTypes[22];

}  // namespace vantor
