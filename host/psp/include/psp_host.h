/* What the engine hands to the host layer at start-up (no console call). */
#ifndef VANTOR_HOST_PSP_PSP_HOST_H
#define VANTOR_HOST_PSP_PSP_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Functions run by sceKernelExitGame(WithStatus) and by the second exit
   signal, in registration order, before the process ends with _exit (no
   static destructors run). Used to flush the log sinks. At most 16. */
int pspHostRegisterExitFlush(void (*flush)(void));

/* The absolute host path behind a device path ("host0:", "disc0:/PSP_GAME/USRDIR/",
   or a path relative to the calling thread's working directory), confined to
   the device's folder. The file need not exist. Returns the length written,
   or a negative error (SCE_ERROR_ERRNO_ENOENT when refused or no device,
   SCE_ERROR_ERRNO_ENAMETOOLONG when `out` is too small). */
int pspHostRealPath(const char* devicePath, char* out, unsigned outSize);

/* The calling thread's working directory as set by sceIoChdir ("" when none).
   Returns its length, or SCE_ERROR_ERRNO_ENAMETOOLONG when `out` is too small. */
int pspHostGetCwd(char* out, unsigned outSize);

/* The host folder configured behind a device ("host0:", "disc0:", "ms0:"),
   absolute, whether or not it exists. Returns its length, or a negative error
   (SCE_ERROR_ERRNO_ENOENT for an unknown device, SCE_ERROR_ERRNO_ENAMETOOLONG
   when `out` is too small). */
int pspHostDeviceFolder(const char* device, char* out, unsigned outSize);

/* Checks the VANTOR_* settings once at start-up. A value outside what a
   setting accepts prints one line naming it and returns 2 (the run's exit
   status); VANTOR_VIDEO=sdl with no display returns 1 after its line; a pad
   or events setting naming a folder is reported. Else 0. */
int pspHostCheckSettings(void);

/* The host's errno value for a console error code (its low 16 bits are the
   console C library's errno), or EIO when there is none. */
int pspHostErrno(int consoleError);

/* The calling thread's usable stack: its lowest address (above the guard
   page) and its size in bytes. 0, or a negative error. */
int pspHostThreadStack(void** lowest, unsigned long* size);

/* The calling thread, one created through the kernel, runs a script
   interpreter, in which it may block outside any console call (a lock, a
   join, a sleep of the interpreter's own). `blocked(arg)` tells, from any
   thread, whether it is so blocked now; game time does not wait for the
   thread while it stays blocked. NULL takes it back. */
void pspHostSetBlockedProbe(int (*blocked)(void* arg), void* arg);

/* The calling thread, one the kernel did not create (a script's thread),
   counts for game time while `counted` is set, as the engine thread does:
   time stands still while it runs outside a console wait, however long (it
   shows frames). For the engine's work on such a thread (a movie it plays),
   so that the work's game time does not depend on the machine's speed. A
   thread created through the kernel always counts: no change. */
void pspHostCountThread(int counted);

#ifdef __cplusplus
}
#endif

#endif
