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

/* A new file for a whole-file replacement of the file at a device path,
   opened for writing: made beside it (O_EXCL) under a name of the file
   layer's own, ".vantor-<16 hex digits>.part", whose console path goes to
   `tempPath`. sceIoRename of that path over `path` puts the bytes in place,
   sceIoRemove drops them; until then no other file is touched. No listing
   shows a name of that form and no other path reaches one, so no game file
   has one; what a process that ended in the middle left is removed by the
   next replacement in that folder, or with the folder. A `path` this process
   could not open for writing (by its effective ids) is refused as that open
   would be (SCE_ERROR_ERRNO_EACCES). Returns the descriptor, or a negative
   error: SCE_ERROR_ERRNO_EEXIST when no new name could be had,
   SCE_ERROR_ERRNO_ENAMETOOLONG when `tempPath` is too small (a size of
   PSP_HOST_REPLACEMENT_PATH_SIZE holds any). */
#define PSP_HOST_REPLACEMENT_PATH_SIZE 1056
int pspHostOpenReplacement(const char* path, char* tempPath, unsigned tempSize);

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
   or events setting naming a folder is reported. Else 0. It also sets the
   process's heap up (large blocks come from the heap and stay with it). */
int pspHostCheckSettings(void);

/* Called first on a thread that will allocate much (the interpreter's):
   the first 2 MiB of its heap become one large page, which costs less than
   the first touch of each of its small pages. Advisory: the heap's blocks
   and contents are as before. */
void pspHostHugeThreadHeap(void);

/* The host's errno value for a console error code (its low 16 bits are the
   console C library's errno), or EIO when there is none. */
int pspHostErrno(int consoleError);

/* The calling thread's usable stack: its lowest address (above the guard
   page) and its size in bytes. 0, or a negative error. */
int pspHostThreadStack(void** lowest, unsigned long* size);

/* The calling thread, one created through the kernel or a script thread
   (below), runs a script interpreter, in which it may block outside any
   console call (a lock, a join, a sleep of the interpreter's own).
   `blocked(arg)` tells, from any thread, whether it is so blocked now: 1
   when it neither holds the interpreter's lock nor works in a console call,
   2 when it holds that lock, else 0. Game time does not wait for the thread
   while it stays blocked, and goes on at the wall clock's pace while it
   waits on the host. NULL takes it back. */
void pspHostSetBlockedProbe(int (*blocked)(void* arg), void* arg);

/* Around a wait the host makes inside a call that is no wait of the
   console's (a thread that reads, over and over, a clock standing still in
   game time waits for it to move): `release()` lets go of what the calling
   thread holds that other threads may need (the script interpreter's lock)
   and returns what `retake(held)` takes back after the wait. NULLs take
   them back. */
void pspHostSetWaitHooks(void* (*release)(void), void (*retake)(void* held));

/* The bytes [begin, end) of the interpreter's lock: a thread asleep on them
   waits its turn for it. While the thread that draws frames so waits and
   another thread of the interpreter works, game time stands still (for 2 s
   of that thread's work at most), as it does while the drawing thread
   works. NULLs take it back. */
void pspHostSetInterpreterLock(const void* begin, const void* end);

/* The calling thread is about to sleep on the host's time (the interpreter's
   own sleep). A thread that does so between its reads of a clock standing
   still in game time, read over and over, waits on the host: game time goes
   on at the wall clock's pace at least while it reads. */
void pspHostSleepsOnHost(void);

/* Script threads: threads the kernel never saw that run the script
   interpreter. pspHostScriptThreadStarting(1) before one is started
   (pspHostScriptThreadStarting(-1) when it could not be), then
   pspHostScriptThreadRuns() on the new thread once it runs: it counts until
   it ends. While a script thread works outside a console wait (or is on its
   way), game time stands still, for 2 s at most, unless a frame is awaited
   or a thread waits on the host. */
void pspHostScriptThreadStarting(int count);
void pspHostScriptThreadRuns(void);

/* In game time (VANTOR_VBLANK=fast), returns once nothing holds game time
   (no thread of the game works) and no other wait ends at the current time:
   whatever the threads do at this time has been done, and the time has not
   moved on. At once in real time, and on a thread that lags (below): its
   time is over already. */
void pspHostWaitInstantDone(void);

/* In game time, a thread created through the kernel that draws no frames
   stands aside while it opens the codec library (its first music or movie
   call): game time goes on as if it were not there. Then it lags: its own
   system time (sceKernelGetSystemTimeWide on it, its waits' deadlines) goes
   on from the time the opening began, a wait whose deadline game time has
   passed ends at once (a time-out at that deadline), and a later deadline
   or none puts it in step again; meanwhile it holds game time as any
   thread that works. pspHostAwaitThread returns once the thread `thid`
   neither stands aside nor lags, or has ended; game time stands still
   meanwhile (a thread aside is seen again); from then on the thread no
   longer stands aside. At once in real time. Returns
   0, or SCE_KERNEL_ERROR_UNKNOWN_THID, SCE_KERNEL_ERROR_ILLEGAL_THID for
   the calling thread. */
int pspHostAwaitThread(int thid);

/* The calling thread, one the kernel did not create (a script's thread),
   counts for game time while `counted` is set, as the engine thread does:
   time stands still while it runs outside a console wait, however long (it
   shows frames). For the engine's work on such a thread (a movie it plays),
   so that the work's game time does not depend on the machine's speed. A
   thread created through the kernel always counts: no change. */
void pspHostCountThread(int counted);

/* Graphics memory as sceGeEdramGetAddr gives it, without writing out first
   what `writer` left for later: for the kit's own show. */
void* pspHostEdramBase(void);

/* The function that writes into graphics memory what the kit's show left
   for later (a frame nothing has read yet). It runs before graphics memory
   is handed out (sceGeEdramGetAddr), the shown frame is asked for or read
   (sceDisplayGetFrameBuf, a frame saved or shown in a window, the control
   API's frame), and before sceDmacMemcpy copies to or from it; never with
   the display's own locks held. */
void pspHostSetEdramWriter(void (*writer)(void));

#ifdef __cplusplus
}
#endif

#endif
