/* Kernel services: threads, synchronisation objects, callbacks, clocks,
   memory figures, development-kit switches and exit. */
#ifndef VANTOR_HOST_PSP_SCE_KERNEL_H
#define VANTOR_HOST_PSP_SCE_KERNEL_H

#include "sce_types.h"
#include "sce_errors.h"

SCE_EXTERN_C_BEGIN

/* ---- threads ---- */
#define SCE_KERNEL_TH_VFPU         0x00004000u
#define SCE_KERNEL_TH_USER         0x80000000u
#define SCE_KERNEL_TH_CLEAR_STACK  0x00100000u

/* Stack of the host thread: at least 1 MiB; the thread named "vantor" gets
   16 MiB (the interpreter runs there). Name and priority are recorded only. */
SceUID sceKernelCreateThread(const char* name, SceKernelThreadEntry entry, int initPriority,
                             int stackSize, SceUInt attr, SceKernelThreadOptParam* option);
/* The argument block (arglen bytes at argp) is copied before this returns;
   the entry receives a pointer to the copy. */
int sceKernelStartThread(SceUID thid, SceSize arglen, void* argp);
/* timeout in microseconds (NULL: wait for ever); SCE_KERNEL_ERROR_WAIT_TIMEOUT when it runs out. */
int sceKernelWaitThreadEnd(SceUID thid, SceUInt* timeout);
int sceKernelWaitThreadEndCB(SceUID thid, SceUInt* timeout);
/* The exit status of an ended thread; NOT_DORMANT while it runs, DORMANT if never started. */
int sceKernelGetThreadExitStatus(SceUID thid);
/* Only a thread that is not running can be deleted (NOT_DORMANT otherwise). */
int sceKernelDeleteThread(SceUID thid);
int sceKernelExitThread(int status);
int sceKernelExitDeleteThread(int status);
int sceKernelDelayThread(SceUInt delay);
/* Runs this thread's pending callbacks during the delay. */
int sceKernelDelayThreadCB(SceUInt delay);
/* A delay of 64 bits of microseconds (low word first). */
int sceKernelDelaySysClockThread(SceKernelSysClock* delay);
/* thid 0 = the calling thread; the priority is recorded only. */
int sceKernelChangeThreadPriority(SceUID thid, int priority);
int sceKernelCheckThreadStack(void);
SceUID sceKernelGetThreadId(void);
int sceKernelRotateThreadReadyQueue(int priority);

/* ---- mutex ---- */
#define SCE_KERNEL_MUTEX_ATTR_TH_FIFO   0x000u
#define SCE_KERNEL_MUTEX_ATTR_TH_PRI    0x100u
#define SCE_KERNEL_MUTEX_ATTR_RECURSIVE 0x200u

SceUID sceKernelCreateMutex(const char* name, SceUInt attr, int initCount, SceKernelMutexOptParam* option);
int sceKernelDeleteMutex(SceUID mtxid);
int sceKernelLockMutex(SceUID mtxid, int lockCount, SceUInt* timeout);
int sceKernelLockMutexCB(SceUID mtxid, int lockCount, SceUInt* timeout);
/* MUTEX_LOCKED when another thread owns it. */
int sceKernelTryLockMutex(SceUID mtxid, int lockCount);
/* MUTEX_UNLOCKED when the caller does not own it. */
int sceKernelUnlockMutex(SceUID mtxid, int unlockCount);

/* ---- semaphore ---- */
#define SCE_KERNEL_SA_THFIFO 0x000u
#define SCE_KERNEL_SA_THPRI  0x100u

SceUID sceKernelCreateSema(const char* name, SceUInt attr, int initVal, int maxVal, SceKernelSemaOptParam* option);
int sceKernelDeleteSema(SceUID semaid);
/* SEMA_OVF when the count would pass the maximum. */
int sceKernelSignalSema(SceUID semaid, int signal);
int sceKernelWaitSema(SceUID semaid, int signal, SceUInt* timeout);
int sceKernelWaitSemaCB(SceUID semaid, int signal, SceUInt* timeout);
/* SEMA_ZERO when the count is too low. */
int sceKernelPollSema(SceUID semaid, int signal);
int sceKernelReferSemaStatus(SceUID semaid, SceKernelSemaInfo* info);

/* ---- event flag ---- */
#define SCE_KERNEL_EA_SINGLE   0x000u
#define SCE_KERNEL_EA_MULTI    0x200u
#define SCE_KERNEL_EW_AND      0x00u
#define SCE_KERNEL_EW_OR       0x01u
#define SCE_KERNEL_EW_CLEAR_ALL 0x10u
#define SCE_KERNEL_EW_CLEAR_PAT 0x20u

SceUID sceKernelCreateEventFlag(const char* name, int attr, int bits, SceKernelEventFlagOptParam* option);
int sceKernelDeleteEventFlag(SceUID evid);
int sceKernelSetEventFlag(SceUID evid, SceUInt bits);
/* Keeps the bits of `bits` and clears the others: pass ~x to clear x. */
int sceKernelClearEventFlag(SceUID evid, SceUInt bits);
/* EVF_COND when the condition is not met (nothing is cleared then). */
int sceKernelPollEventFlag(SceUID evid, SceUInt bits, SceUInt wait, SceUInt* outBits);
int sceKernelWaitEventFlag(SceUID evid, SceUInt bits, SceUInt wait, SceUInt* outBits, SceUInt* timeout);
int sceKernelWaitEventFlagCB(SceUID evid, SceUInt bits, SceUInt wait, SceUInt* outBits, SceUInt* timeout);
int sceKernelReferEventFlagStatus(SceUID evid, SceKernelEventFlagInfo* status);

/* ---- message box ---- */
#define SCE_KERNEL_MBA_THFIFO  0x000u
#define SCE_KERNEL_MBA_THPRI   0x100u
#define SCE_KERNEL_MBA_MSFIFO  0x000u
#define SCE_KERNEL_MBA_MSPRI   0x400u

SceUID sceKernelCreateMbx(const char* name, SceUInt attr, SceKernelMbxOptParam* option);
int sceKernelDeleteMbx(SceUID mbxid);
/* `message` starts with a SceKernelMsgPacket; it is queued, not copied. */
int sceKernelSendMbx(SceUID mbxid, void* message);
int sceKernelReceiveMbx(SceUID mbxid, void** pmessage, SceUInt* timeout);
int sceKernelReceiveMbxCB(SceUID mbxid, void** pmessage, SceUInt* timeout);
/* MBOX_NOMSG when empty. */
int sceKernelPollMbx(SceUID mbxid, void** pmessage);
int sceKernelReferMbxStatus(SceUID mbxid, SceKernelMbxInfo* info);

/* ---- callbacks ---- */
/* A callback belongs to the thread that creates it and runs only there,
   inside a ...CB wait or sceKernelCheckCallback, once per notification. */
SceUID sceKernelCreateCallback(const char* name, SceKernelCallbackFunction func, void* common);
int sceKernelDeleteCallback(SceUID cbid);
int sceKernelNotifyCallback(SceUID cbid, int arg);
/* Runs the calling thread's pending callbacks; returns 1 if any ran. */
int sceKernelCheckCallback(void);
/* The callback runs when the user quits from the system menu. */
int sceKernelRegisterExitCallback(SceUID cbid);
int sceKernelSleepThreadCB(void);

/* ---- clocks ---- */
/* The system time: microseconds since start-up (in game time with
   VANTOR_VBLANK=fast); the 32-bit forms wrap. */
SceUInt32 sceKernelLibcClock(void);
SceUInt64 sceKernelGetSystemTimeWide(void);
SceUInt32 sceKernelGetSystemTimeLow(void);

/* ---- memory ---- */
SceSize sceKernelTotalFreeMemSize(void);
SceSize sceKernelMaxFreeMemSize(void);

/* The 4 MiB volatile area (64-byte aligned). TryLock: BUSY while held or
   suspended; Lock blocks until it is free. `unk` must be 0. */
int sceKernelVolatileMemTryLock(int unk, void** ptr, int* size);
int sceKernelVolatileMemLock(int unk, void** ptr, int* size);
int sceKernelVolatileMemUnlock(int unk);

/* ---- standard streams ---- */
SceUID sceKernelStdin(void);
SceUID sceKernelStdout(void);
SceUID sceKernelStderr(void);

/* ---- development kit ---- */
/* The kit's switch word, read again at every call. */
SceUInt sceKernelGetGPI(void);
void sceKernelSetGPO(SceUInt value);
/* Prints on the kernel console (standard error). */
int sceKernelPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* ---- floating point unit ---- */
SceUInt sceFpuGetFCR31(void);
SceUInt sceFpuSetFCR31(SceUInt value);

/* ---- cache, DMA ---- */
int sceKernelDcacheWritebackInvalidateAll(void);
int sceKernelDcacheWritebackAll(void);
int sceKernelDcacheWritebackInvalidateRange(const void* p, SceSize size);
int sceDmacMemcpy(void* dst, const void* src, SceSize size);

/* ---- exit ---- */
/* Flushes the registered sinks, then ends the process (status 0). */
void sceKernelExitGame(void) __attribute__((noreturn));
/* The same with `status & 0xFF` as the process status. */
void sceKernelExitGameWithStatus(int status) __attribute__((noreturn));

SCE_EXTERN_C_END

#endif
