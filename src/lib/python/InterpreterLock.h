#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes [*begin, *end) of the interpreter's lock (its mutex and
   conditions), where a thread that waits its turn for it sleeps. */
void vantorInterpreterLockBytes(const void** begin, const void** end);

#ifdef __cplusplus
}
#endif
