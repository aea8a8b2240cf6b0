/* Basic types and records of the console's system services. */
#ifndef VANTOR_HOST_PSP_SCE_TYPES_H
#define VANTOR_HOST_PSP_SCE_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define SCE_EXTERN_C_BEGIN extern "C" {
#define SCE_EXTERN_C_END }
#else
#define SCE_EXTERN_C_BEGIN
#define SCE_EXTERN_C_END
#endif

SCE_EXTERN_C_BEGIN

typedef int32_t SceUID;       /* kernel object id: positive, or a negative error */
typedef uint32_t SceSize;
typedef int32_t SceSSize;
typedef uint8_t SceUChar;
typedef uint8_t SceUInt8;
typedef uint16_t SceUShort;
typedef uint16_t SceUInt16;
typedef int32_t SceInt;
typedef int32_t SceInt32;
typedef uint32_t SceUInt;
typedef uint32_t SceUInt32;
typedef int64_t SceInt64;
typedef uint64_t SceUInt64;
typedef int64_t SceOff;       /* file offsets and sizes are 64-bit */
typedef int32_t SceMode;
typedef char SceChar8;
typedef int32_t SceBool;

/* A count of microseconds of the system's clock, in two words. */
typedef struct SceKernelSysClock {
    SceUInt32 low;
    SceUInt32 hi;
} SceKernelSysClock;

/* Thread entry: receives the length of the argument block and a pointer to
   the thread's own copy of it (NULL when started without one). */
typedef int (*SceKernelThreadEntry)(SceSize args, void* argp);

/* Callback: count of notifications (always 1 here), the notification's
   argument and the common pointer given at creation. */
typedef int (*SceKernelCallbackFunction)(int count, int arg, void* common);

typedef struct SceKernelThreadOptParam {
    SceSize size;
    SceUID stackMpid;
} SceKernelThreadOptParam;

typedef struct SceKernelMutexOptParam {
    SceSize size;
} SceKernelMutexOptParam;

typedef struct SceKernelSemaOptParam {
    SceSize size;
} SceKernelSemaOptParam;

typedef struct SceKernelEventFlagOptParam {
    SceSize size;
} SceKernelEventFlagOptParam;

typedef struct SceKernelMbxOptParam {
    SceSize size;
} SceKernelMbxOptParam;

/* Header every message-box message starts with; the kernel links messages
   through `next`. */
typedef struct SceKernelMsgPacket {
    struct SceKernelMsgPacket* next;
    SceUChar msgPriority;
    SceUChar dummy[3];
} SceKernelMsgPacket;

/* Message-box status. `size` is set by the caller: the console's 52 or
   sizeof(SceKernelMbxInfo); nothing past `size` is written. */
typedef struct SceKernelMbxInfo {
    SceSize size;
    char name[32];
    SceUInt attr;
    int numWaitThreads;
    int numMessages;
    void* firstMessage;
} SceKernelMbxInfo;

/* Event-flag status; `size` as for SceKernelMbxInfo. */
typedef struct SceKernelEventFlagInfo {
    SceSize size;
    char name[32];
    SceUInt attr;
    SceUInt initPattern;
    SceUInt currentPattern;
    int numWaitThreads;
} SceKernelEventFlagInfo;

/* Semaphore status; `size` as for SceKernelMbxInfo. */
typedef struct SceKernelSemaInfo {
    SceSize size;
    char name[32];
    SceUInt attr;
    int initCount;
    int currentCount;
    int maxCount;
    int numWaitThreads;
} SceKernelSemaInfo;

/* Calendar time of file records (local time). */
typedef struct ScePspDateTime {
    SceUShort year;
    SceUShort month;   /* 1-12 */
    SceUShort day;     /* 1-31 */
    SceUShort hour;
    SceUShort minute;
    SceUShort second;
    SceUInt microsecond;
} ScePspDateTime;

/* File status. st_mode: type bits (SCE_STM_FDIR 0x1000, SCE_STM_FREG 0x2000)
   | permission bits. st_private[0] holds the first sector of a disc file
   (0 on other devices). The dates are named sce_st_* because the C
   library's <sys/stat.h> defines st_ctime, st_atime and st_mtime as macros. */
typedef struct SceIoStat {
    SceMode st_mode;
    SceUInt st_attr;
    SceOff st_size;
    ScePspDateTime sce_st_ctime;
    ScePspDateTime sce_st_atime;
    ScePspDateTime sce_st_mtime;
    SceUInt st_private[6];
} SceIoStat;

/* Directory entry. d_private: NULL, or a caller-provided record that the
   memory-stick listing fills with the 8.3 short name (13 bytes) followed by
   the long name (256 bytes), both NUL-terminated (SCE_IO_MS_DIRENT_PRIVATE_SIZE). */
typedef struct SceIoDirent {
    SceIoStat d_stat;
    char d_name[256];
    void* d_private;
    int dummy;
} SceIoDirent;

/* The vector unit's 4 x 4 float matrix: four columns x, y, z, w (for column
   vectors; w holds the translation). */
typedef struct ScePspFVector4 {
    float x, y, z, w;
} ScePspFVector4;

typedef struct ScePspFMatrix4 {
    ScePspFVector4 x, y, z, w;
} ScePspFMatrix4;

SCE_EXTERN_C_END

#endif
