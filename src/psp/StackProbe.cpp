/*
 * Measures how deep a thread's stack has gone by painting its unused part with a known byte and
 * later counting how much of the paint survives. _tarnel_start paints and records the stack's
 * bounds in thread-local variables; getMaximumStackUsage, called later on the same thread, scans
 * up from the lowest address to the first changed byte.
 */
#include "psp/StackProbe.h"

#include "psp/PspTarnelLog.h"
#include "psp_host.h"

namespace vantor {

thread_local uintptr_t _initial_stack_address = 0;
thread_local uintptr_t _mem_stack_address = 0;

namespace {

const unsigned char kPattern = 0x56;
// Left untouched below the stack pointer: the probe's own calls run there.
const uintptr_t kMargin = 4096;
// One past the stack's highest address, where the scan must end.
thread_local uintptr_t stackTop = 0;

__attribute__((no_sanitize_address)) void fill(uintptr_t from, uintptr_t to)
{
    // The volatile pointer keeps the compiler from dropping stores that nothing reads by name.
    for (volatile unsigned char* p = reinterpret_cast<unsigned char*>(from); p < reinterpret_cast<unsigned char*>(to);
         ++p) {
        *p = kPattern;
    }
}

__attribute__((no_sanitize_address)) uintptr_t untouched(uintptr_t from, uintptr_t to)
{
    uintptr_t count = 0;
    // The stack grows downwards, so the first changed byte met from the bottom marks the deepest
    // write.
    for (volatile unsigned char* p = reinterpret_cast<unsigned char*>(from);
         p < reinterpret_cast<unsigned char*>(to) && *p == kPattern; ++p) {
        ++count;
    }
    return count;
}

uintptr_t stackPointer()
{
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

}  // namespace

// Only the thread's own stack is filled: from its lowest usable address up to
// the stack pointer less a margin, whatever size the stack has.
void _tarnel_start()
{
    void* lowest = nullptr;
    unsigned long size = 0;
    _initial_stack_address = stackPointer();
    if (pspHostThreadStack(&lowest, &size) < 0) {
        TN_LOG_ERROR("the stack of this thread is unknown");
        return;
    }
    uintptr_t low = reinterpret_cast<uintptr_t>(lowest);
    stackTop = low + size;
    // Compared before subtracting: with the stack pointer inside the margin, current is low and
    // nothing is filled.
    uintptr_t current = _initial_stack_address > low + kMargin ? _initial_stack_address - kMargin : low;
    _mem_stack_address = low;
    int available = static_cast<int>(current - low);
    TN_LOG(1, "stack_available_size = %d", available);
    TN_LOG(1, "used_stack_size = %d", 0);
    TN_LOG(1, "free_stack_size = %d", available);
    TN_LOG(1, "cur_stack_address = 0x%lX", static_cast<unsigned long>(current));
    TN_LOG(1, "_mem_stack_address = 0x%lX", static_cast<unsigned long>(_mem_stack_address));
    TN_LOG(1, "_initial_stack_address = 0x%lX", static_cast<unsigned long>(_initial_stack_address));
    fill(low, current);
}

int getMaximumStackUsage()
{
    if (_mem_stack_address == 0) {
        return 0;
    }
    // With a stack of 0x10000 bytes of which 0xC000 still hold the pattern, the result is 0x4000,
    // or 16384.
    return static_cast<int>(stackTop - _mem_stack_address - untouched(_mem_stack_address, stackTop));
}

}  // namespace vantor
