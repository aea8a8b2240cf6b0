/*
 * Builds one mutex on the first call and never deletes it, so late callers still find it.
 */
#include "psp/DisplayLock.h"

namespace vantor {

std::mutex& displayMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

}  // namespace vantor
