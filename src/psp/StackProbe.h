// Measures the deepest use of the calling thread's stack: the probe fills the
// unused part with a pattern, the count later finds how much was overwritten.
#pragma once

#include <cstdint>

namespace vantor {

extern uintptr_t _initial_stack_address;
extern uintptr_t _mem_stack_address;

void _tarnel_start();
// Bytes of the stack used at its deepest since _tarnel_start, on the thread
// that called it; 0 before.
int getMaximumStackUsage();

}  // namespace vantor
