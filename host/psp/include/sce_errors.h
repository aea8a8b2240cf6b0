/* Result codes of the console's system services. Ids and counts are >= 0;
   failures are negative 0x8xxxxxxx words (compare as int). */
#ifndef VANTOR_HOST_PSP_SCE_ERRORS_H
#define VANTOR_HOST_PSP_SCE_ERRORS_H

/* Names the result words that the service headers return, so that a caller can tell failures apart
   after a plain test for a negative value. The high half tells the service and the low half the
   reason: 0x8002 for the kernel, 0x8001 for files, 0x8021 for the disc drive, 0x8011 for utility
   modules. The 0x8000 words are shared between services, so there the whole word must be compared.
   The casts to int matter: a bare 0x80020001 is an unsigned constant, and a `< 0` test on it would
   be false. */
#define SCE_KERNEL_ERROR_OK 0

/* kernel */
#define SCE_KERNEL_ERROR_ERROR                 ((int)0x80020001)
#define SCE_KERNEL_ERROR_ILLEGAL_CONTEXT       ((int)0x80020064)
#define SCE_KERNEL_ERROR_ILLEGAL_PERM          ((int)0x800200D1)
/* The controller reads give this for a count outside 1 to 64, so both 0 and 65 get it. */
#define SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT      ((int)0x800200D2)
#define SCE_KERNEL_ERROR_ILLEGAL_ADDR          ((int)0x800200D3)
#define SCE_KERNEL_ERROR_NO_MEMORY             ((int)0x80020190)
#define SCE_KERNEL_ERROR_ILLEGAL_ATTR          ((int)0x80020191)
#define SCE_KERNEL_ERROR_ILLEGAL_ENTRY         ((int)0x80020192)
#define SCE_KERNEL_ERROR_ILLEGAL_PRIORITY      ((int)0x80020193)
#define SCE_KERNEL_ERROR_ILLEGAL_STACK_SIZE    ((int)0x80020194)
#define SCE_KERNEL_ERROR_ILLEGAL_MODE          ((int)0x80020195)
#define SCE_KERNEL_ERROR_ILLEGAL_MASK          ((int)0x80020196)
#define SCE_KERNEL_ERROR_ILLEGAL_THID          ((int)0x80020197)
#define SCE_KERNEL_ERROR_UNKNOWN_THID          ((int)0x80020198)
/* Unknown ids have a separate code for each kind of object; the one for mutexes stands further
   down, at 0x800201C3. */
#define SCE_KERNEL_ERROR_UNKNOWN_SEMID         ((int)0x80020199)
#define SCE_KERNEL_ERROR_UNKNOWN_EVFID         ((int)0x8002019A)
#define SCE_KERNEL_ERROR_UNKNOWN_MBXID         ((int)0x8002019B)
#define SCE_KERNEL_ERROR_UNKNOWN_CBID          ((int)0x800201A1)
/* Tells a thread that was never started from one still running, which gives NOT_DORMANT;
   sceKernelGetThreadExitStatus can return either. */
#define SCE_KERNEL_ERROR_DORMANT               ((int)0x800201A2)
#define SCE_KERNEL_ERROR_NOT_DORMANT           ((int)0x800201A4)
#define SCE_KERNEL_ERROR_CAN_NOT_WAIT          ((int)0x800201A7)
/* Can only come from a wait that was given a timeout, since a NULL timeout waits for ever. */
#define SCE_KERNEL_ERROR_WAIT_TIMEOUT          ((int)0x800201A8)
#define SCE_KERNEL_ERROR_WAIT_CANCEL           ((int)0x800201A9)
#define SCE_KERNEL_ERROR_RELEASE_WAIT          ((int)0x800201AA)
#define SCE_KERNEL_ERROR_THREAD_TERMINATED     ((int)0x800201AC)
#define SCE_KERNEL_ERROR_SEMA_ZERO             ((int)0x800201AD)
/* With a maximum of 4 and a count of 3, a signal of 2 would make 5 and gets this code. */
#define SCE_KERNEL_ERROR_SEMA_OVF              ((int)0x800201AE)
/* Belongs to the poll form: it reports an unmet condition at once, where the wait form blocks. */
#define SCE_KERNEL_ERROR_EVF_COND              ((int)0x800201AF)
#define SCE_KERNEL_ERROR_EVF_MULTI             ((int)0x800201B0)
#define SCE_KERNEL_ERROR_EVF_ILPAT             ((int)0x800201B1)
#define SCE_KERNEL_ERROR_MBOX_NOMSG            ((int)0x800201B2)
#define SCE_KERNEL_ERROR_WAIT_DELETE           ((int)0x800201B5)
#define SCE_KERNEL_ERROR_SPAD_INUSE            ((int)0x800201B9)
#define SCE_KERNEL_ERROR_ILLEGAL_COUNT         ((int)0x800201BD)
/* The values are not in ascending order here: 0x1DB stands before the mutex codes from 0x1C3 to
   0x1C8. */
#define SCE_KERNEL_ERROR_NOASYNC               ((int)0x800201DB)
#define SCE_KERNEL_ERROR_UNKNOWN_MUTEXID       ((int)0x800201C3)
#define SCE_KERNEL_ERROR_MUTEX_LOCKED          ((int)0x800201C4)
#define SCE_KERNEL_ERROR_MUTEX_UNLOCKED        ((int)0x800201C5)
#define SCE_KERNEL_ERROR_MUTEX_LOCK_OVF        ((int)0x800201C6)
#define SCE_KERNEL_ERROR_MUTEX_UNLOCK_UDF      ((int)0x800201C7)
#define SCE_KERNEL_ERROR_MUTEX_RECURSIVE       ((int)0x800201C8)
/* volatile memory held elsewhere, or the console is suspended */
#define SCE_KERNEL_ERROR_BUSY                  ((int)0x80000021)

/* files: 0x80010000 | the console C library's errno */
#define SCE_ERROR_ERRNO_BASE                   ((int)0x80010000)
#define SCE_ERROR_ERRNO_EPERM                  ((int)0x80010001)
/* Also the answer for a path that climbs out of its device's folder, so it does not prove that the
   file is missing on the host. */
#define SCE_ERROR_ERRNO_ENOENT                 ((int)0x80010002)
#define SCE_ERROR_ERRNO_EIO                    ((int)0x80010005)
#define SCE_ERROR_ERRNO_EBADF                  ((int)0x80010009)
#define SCE_ERROR_ERRNO_EAGAIN                 ((int)0x8001000B)
#define SCE_ERROR_ERRNO_ENOMEM                 ((int)0x8001000C)
#define SCE_ERROR_ERRNO_EACCES                 ((int)0x8001000D)
/* The same word as SCE_ERROR_ERRNO_ASYNC_BUSY below, so the two cannot both be case labels in one
   switch, and only the call that failed tells which is meant. */
#define SCE_ERROR_ERRNO_EBUSY                  ((int)0x80010010)
#define SCE_ERROR_ERRNO_EEXIST                 ((int)0x80010011)
#define SCE_ERROR_ERRNO_EXDEV                  ((int)0x80010012)
#define SCE_ERROR_ERRNO_ENODEV                 ((int)0x80010013)
#define SCE_ERROR_ERRNO_ENOTDIR                ((int)0x80010014)
#define SCE_ERROR_ERRNO_EISDIR                 ((int)0x80010015)
/* The low half is the errno in hexadecimal: 22 is 0x16, which gives 0x80010016. */
#define SCE_ERROR_ERRNO_EINVAL                 ((int)0x80010016)
#define SCE_ERROR_ERRNO_EMFILE                 ((int)0x80010018)
#define SCE_ERROR_ERRNO_EFBIG                  ((int)0x8001001B)
#define SCE_ERROR_ERRNO_ENOSPC                 ((int)0x8001001C)
#define SCE_ERROR_ERRNO_ESPIPE                 ((int)0x8001001D)
#define SCE_ERROR_ERRNO_EROFS                  ((int)0x8001001E)
/* From here on the console's numbers differ from those of a Linux host: this is 90 (0x5A) where
   Linux has 39. A host errno must therefore be translated by name, not combined with the base as
   it is. */
#define SCE_ERROR_ERRNO_ENOTEMPTY              ((int)0x8001005A)
#define SCE_ERROR_ERRNO_ENAMETOOLONG           ((int)0x8001005B)
#define SCE_ERROR_ERRNO_ELOOP                  ((int)0x8001005C)
#define SCE_ERROR_ERRNO_ENOTSUP                ((int)0x80010086)
/* an asynchronous operation is still running on the descriptor */
#define SCE_ERROR_ERRNO_ASYNC_BUSY             ((int)0x80010010)

/* disc drive */
#define SCE_UMD_ERROR_NOT_READY                ((int)0x80210001)
#define SCE_UMD_ERROR_LBA_OUT_OF_RANGE         ((int)0x80210002)
#define SCE_UMD_ERROR_NO_DISC                  ((int)0x80210003)

/* system utility modules */
#define SCE_UTILITY_ERROR_MODULE_BAD_ID        ((int)0x80111101)
#define SCE_UTILITY_ERROR_MODULE_LOADED        ((int)0x80111102)
#define SCE_UTILITY_ERROR_MODULE_NOT_LOADED    ((int)0x80111103)

/* power */
#define SCE_POWER_ERROR_NO_SLOT                ((int)0x80000022)
/* Shares the 0x8000 high half with SCE_KERNEL_ERROR_BUSY and the display errors, so the high half
   alone does not point to the power service. */
#define SCE_POWER_ERROR_BAD_SLOT               ((int)0x80000102)

#endif
