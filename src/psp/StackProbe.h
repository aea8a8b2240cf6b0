// Measures the deepest use of the calling thread's stack: the probe fills the
// unused part with a pattern, the count later finds how much was overwritten.
#pragma once

#include <cstdint>

namespace vantor {

// The probe's addresses, for the thread that ran it (each thread has its own).
extern thread_local uintptr_t _initial_stack_address;
extern thread_local uintptr_t _mem_stack_address;

void _tarnel_start();
// Bytes of the calling thread's stack used at its deepest since that thread
// ran _tarnel_start; 0 on a thread that never ran it.
int getMaximumStackUsage();

}  // namespace vantor
