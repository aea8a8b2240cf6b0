/* File services: descriptors, folders, status records, devices.
   Devices: "disc0:"/"umd0:" (read only), "ms0:"/"fatms0:", "host0:",
   "tty0:".."tty3:" (the kernel console). A relative path is appended to the
   calling thread's working directory (sceIoChdir). Paths that climb out of
   their device's folder are refused with SCE_ERROR_ERRNO_ENOENT. */
#ifndef VANTOR_HOST_PSP_SCE_IO_H
#define VANTOR_HOST_PSP_SCE_IO_H

#include "sce_types.h"
#include "sce_errors.h"

SCE_EXTERN_C_BEGIN

/* open flags */
#define SCE_O_RDONLY   0x0001
#define SCE_O_WRONLY   0x0002
#define SCE_O_RDWR     0x0003
#define SCE_O_NBLOCK   0x0004
#define SCE_O_DIROPEN  0x0008
#define SCE_O_APPEND   0x0100
#define SCE_O_CREAT    0x0200
#define SCE_O_TRUNC    0x0400
#define SCE_O_EXCL     0x0800
#define SCE_O_NOWAIT   0x8000
#define SCE_O_IGNORED_MASK 0x000F0000 /* device-specific bits, accepted and ignored */

/* whence */
#define SCE_SEEK_SET 0
#define SCE_SEEK_CUR 1
#define SCE_SEEK_END 2

/* st_mode type bits */
#define SCE_STM_FMT   0xF000
#define SCE_STM_FDIR  0x1000
#define SCE_STM_FREG  0x2000
#define SCE_STM_FLNK  0x4000

/* sceIoGetDevType */
#define SCE_DEV_TYPE_CHARACTER 0x01  /* tty devices */
#define SCE_DEV_TYPE_FILESYSTEM 0x10

/* size of the d_private record the memory-stick listing fills */
#define SCE_IO_MS_DIRENT_PRIVATE_SIZE 269
#define SCE_IO_MS_SHORT_NAME_SIZE 13

/* sceIoDevctl("fatms0:", ...) commands; indata points to the callback id (4 bytes) */
#define SCE_MS_DEVCTL_REGISTER_CALLBACK   0x02415821
#define SCE_MS_DEVCTL_UNREGISTER_CALLBACK 0x02415822
/* memory-stick callback arguments */
#define SCE_MS_CB_INSERTED 1
#define SCE_MS_CB_EJECTED  2

SceUID sceIoOpen(const char* file, int flags, SceMode mode);
int sceIoClose(SceUID fd);
int sceIoRead(SceUID fd, void* data, SceSize size);
int sceIoWrite(SceUID fd, const void* data, SceSize size);
SceOff sceIoLseek(SceUID fd, SceOff offset, int whence);
int sceIoLseek32(SceUID fd, int offset, int whence);
int sceIoRemove(const char* file);
int sceIoMkdir(const char* dir, SceMode mode);
int sceIoRmdir(const char* path);
int sceIoChdir(const char* path);
int sceIoRename(const char* oldname, const char* newname);
SceUID sceIoDopen(const char* dirname);
/* > 0 while entries remain ("." and ".." first, then names in order), 0 at the end. */
int sceIoDread(SceUID fd, SceIoDirent* dir);
int sceIoDclose(SceUID fd);
int sceIoGetstat(const char* file, SceIoStat* stat);
int sceIoGetDevType(SceUID fd);
int sceIoDevctl(const char* dev, unsigned int cmd, void* indata, int inlen, void* outdata, int outlen);
/* Up to outSize open descriptors into out; *fdNum = how many are open. Returns the count written. */
int sceIoGetFdList(SceUID* out, int outSize, int* fdNum);

/* Asynchronous forms: the result is fetched with Poll/WaitAsync. */
SceUID sceIoOpenAsync(const char* file, int flags, SceMode mode);
int sceIoCloseAsync(SceUID fd);
int sceIoReadAsync(SceUID fd, void* data, SceSize size);
int sceIoWriteAsync(SceUID fd, const void* data, SceSize size);
int sceIoLseekAsync(SceUID fd, SceOff offset, int whence);
/* 0 done (result in *res), 1 still running. */
int sceIoPollAsync(SceUID fd, SceInt64* res);
int sceIoWaitAsync(SceUID fd, SceInt64* res);
int sceIoWaitAsyncCB(SceUID fd, SceInt64* res);

SCE_EXTERN_C_END

#endif
