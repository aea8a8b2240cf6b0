/*
 * Routes C file calls through one handle table to a cache stream, the console's file calls or, for
 * writes to the standard streams, the log. The tarnel_ functions call the LibcBridge singleton,
 * which finds the slot with getFile and branches on its type. Inside the bridge, errors travel as
 * negative codes; failWith and tarnel_open turn them into errno at the C boundary. bridgeFopen
 * wraps a handle in a stdio stream whose callbacks come back through the same tarnel_ functions.
 * Until setBridgeSource has supplied a source, opens go to the device.
 */
#include "psp/LibcBridge.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fcntl.h>

#include "psp/BridgeSource.h"
#include "psp/DiscReadRetry.h"
#include "psp/PspPowerLocker.h"
#include "psp/PspTarnelLog.h"
#include "psp/qdio.h"
#include "psp_host.h"
#include "sce_io.h"
#include "sce_kernel.h"

namespace vantor {

namespace {

// Raw code of the last failed sceOpen, left for tarnel_open to turn into errno. It is per thread,
// so an open failing elsewhere cannot replace the code before it is read.
thread_local int lastOpenError = 0;

// Used for log lines only: the cast keeps the low 32 bits, which is what the 0x%X format takes.
unsigned int addressOf(const void* p)
{
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(p));
}

int systemFlags(int flags)
{
    int result = 0;
    // The access mode is a value inside O_ACCMODE, not a set of separate bits, so it is compared
    // whole; the flags below are tested bit by bit. Flags without a case here are dropped.
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        result = SCE_O_RDONLY;
        break;
    case O_WRONLY:
        result = SCE_O_WRONLY;
        break;
    case O_RDWR:
        result = SCE_O_RDWR;
        break;
    default:
        break;
    }
    if (flags & O_APPEND)
        result |= SCE_O_APPEND;
    if (flags & O_CREAT)
        result |= SCE_O_CREAT;
    if (flags & O_TRUNC)
        result |= SCE_O_TRUNC;
    if (flags & O_EXCL)
        result |= SCE_O_EXCL;
    if (flags & O_NONBLOCK)
        result |= SCE_O_NBLOCK;
    return result;
}

// Turns a bridge result into the C convention: -1 and errno.
int failWith(long result)
{
    // -9 is the bridge's own code for a bad handle and needs its own test: as 0xFFFFFFF7 it would
    // miss the range below and end up as EIO. The cast to 32 bits matters where long is wider:
    // 0x80010002 arrives sign-extended, is cut back, and masks to 0x80010000.
    if (result == -9)
        errno = EBADF;
    else if ((static_cast<uint32_t>(result) & 0xFFFF0000u) == 0x80010000u)
        errno = pspHostErrno(static_cast<int>(result));
    else
        errno = EIO;
    return -1;
}

// Null until a source is set; open and stat test for that and then use the device. The bridge does
// not delete it.
const BridgeSource* bridgeSource = nullptr;

} // namespace

// Keeps the pointer, not a copy: the source must stay alive for as long as files may be opened or
// queried. Null turns the cache lookup off again.
void setBridgeSource(const BridgeSource* source)
{
    bridgeSource = source;
}

const BridgeSource* getBridgeSource()
{
    return bridgeSource;
}

LibcBridge::LibcBridge() : useCache(true)
{
    const char* names[3] = {"<stdin>", "<stdout>", "<stderr>"};
    int fds[3] = {sceKernelStdin(), sceKernelStdout(), sceKernelStderr()};
    // The array index is the C descriptor: 0, 1 and 2 map to the kernel's own descriptors, which
    // need not have those numbers.
    for (int i = 0; i < 3; ++i) {
        standardStreams[i].type = TYPE_STREAM;
        standardStreams[i].path = names[i];
        standardStreams[i].fd = fds[i];
    }
}

LibcBridge::~LibcBridge()
{
    // Frees the cache streams still open. Slots closed earlier are TYPE_FREE by now, so their
    // streams are not deleted a second time.
    for (File& f : files) {
        if (f.type == TYPE_CACHE)
            delete f.cacheFile;
    }
}

// Returns the slot behind a handle, or null for a negative number, 3 to 2999, an index past the
// table or a closed slot; 3002 is index 2. The lock covers the lookup, not the use of the pointer.
// The pointer survives opens on other threads, since a deque's push_back does not move its
// elements, but it must not be used once the handle is closed.
LibcBridge::File* LibcBridge::getFile(int handle)
{
    if (handle >= 0 && handle < 3)
        return &standardStreams[handle];
    if (handle < FIRST_HANDLE)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    size_t index = static_cast<size_t>(handle) - FIRST_HANDLE;
    if (index >= files.size() || files[index].type == TYPE_FREE)
        return nullptr;
    return &files[index];
}

int LibcBridge::getHandleType(int handle)
{
    File* f = getFile(handle);
    return f != nullptr ? f->type : TYPE_FREE;
}

// Reuses the handle freed last, or else grows the table: with three slots and none free, the new
// one has index 3 and handle 3003. A closed number can therefore soon name another file.
int LibcBridge::allocateHandle(const File& file)
{
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    if (freedHandles.empty()) {
        files.push_back(file);
        return FIRST_HANDLE + static_cast<int>(files.size() - 1);
    }
    int handle = freedHandles.back();
    freedHandles.pop_back();
    files[static_cast<size_t>(handle - FIRST_HANDLE)] = file;
    return handle;
}

// Empties a slot and offers its number for reuse. It closes and deletes nothing: close() must have
// done that first, or the descriptor or stream is lost. The standard streams have no slot in the
// table and are refused.
void LibcBridge::removeFile(int handle)
{
    // getFile takes this mutex again on the same thread, which is why it is recursive.
    std::lock_guard<std::recursive_mutex> guard(tableMutex);
    File* f = handle >= FIRST_HANDLE ? getFile(handle) : nullptr;
    if (f == nullptr) {
        TN_LOG_ERROR("removeFile() called with an invalid handle: %d", handle);
        return;
    }
    f->type = TYPE_FREE;
    f->path.clear();
    f->fd = -1;
    f->cacheFile = nullptr;
    freedHandles.push_back(handle);
}

// Files served from the cache are in memory: only the calls that reach a
// device hold the power lock.

int LibcBridge::open(const char* path, int flags)
{
    // Cache streams cannot be written, so an open for writing or for both goes straight to the
    // device. A file the source does not have falls through to it as well.
    if (useCache && (flags & O_ACCMODE) == O_RDONLY) {
        BridgeStream* cacheFile = nullptr;
        if (bridgeSource != nullptr && bridgeSource->open(path, &cacheFile) == 0) {
            TN_LOG(3, "opened in cache : \"%s\"", path);
            // The slot takes over the stream: close() or the destructor deletes it.
            File f;
            f.type = TYPE_CACHE;
            f.path = path;
            f.cacheFile = cacheFile;
            return allocateHandle(f);
        }
    }
    PowerLocker power;
    TN_LOG(3, "open(\"%s\", %d)", path, flags);
    int fd = sceOpen(path, flags);
    if (fd == -1)
        return -1;
    File f;
    f.type = TYPE_SYSTEM;
    f.path = path;
    f.fd = fd;
    TN_LOG_WARNING("opened file '%s' NOT IN CACHE", path);
    return allocateHandle(f);
}

// Returns the console's descriptor, not a bridge handle; open() puts it in a slot. On failure the
// code goes to lastOpenError and the result is just -1.
int LibcBridge::sceOpen(const std::string& path, int flags)
{
    PowerLocker power;
    int sysFlags = systemFlags(flags);
    int fd = qdIoOpen(path.c_str(), sysFlags, 0644);
    TN_LOG(3, "sceIoOpen(\"%s\", %d, 0644) returned %d %s", path.c_str(), sysFlags, fd, fd < 0 ? " (error!)" : "");
    if (fd < 0) {
        lastOpenError = fd;
        return -1;
    }
    return fd;
}

// Returns 0 or a negative code, which tarnel_close passes to failWith.
int LibcBridge::close(int handle)
{
    TN_LOG(3, "close(%d)", handle);
    File* f = getFile(handle);
    if (f == nullptr)
        return -9;
    switch (f->type) {
    case TYPE_CACHE:
        delete f->cacheFile;
        f->cacheFile = nullptr;
        removeFile(handle);
        return 0;
    case TYPE_SYSTEM: {
        PowerLocker power;
        int res = sceIoClose(f->fd);
        // A failed close keeps the slot, so the handle stays valid and may be closed again.
        if (res < 0)
            return res;
        removeFile(handle);
        return 0;
    }
    default:
        // The host's own standard descriptors stay open.
        return 0;
    }
}

// Asks the source first, whatever useCache says, and reaches for the device and the power lock
// when the source has no such file.
int LibcBridge::stat(const char* path, struct stat* st)
{
    TN_LOG(3, "stat(\"%s\", 0x%X)", path, addressOf(st));
    unsigned int size = 0;
    if (bridgeSource != nullptr && bridgeSource->size(path, &size) == 0) {
        // Fields not filled in below read as 0. The mode is the regular file type (S_IFREG) alone,
        // without permission bits.
        std::memset(st, 0, sizeof(*st));
        st->st_mode = 0x8000;
        st->st_size = size;
        st->st_atim.tv_sec = CACHE_TIME_STAMP;
        st->st_mtim.tv_sec = CACHE_TIME_STAMP;
        st->st_ctim.tv_sec = CACHE_TIME_STAMP;
        return 0;
    }
    PowerLocker power;
    return qdIoStat(path, st);
}

int LibcBridge::fstat(int handle, struct stat* st)
{
    TN_LOG(3, "fstat(%d, 0x%X)", handle, addressOf(st));
    File* f = getFile(handle);
    if (f == nullptr) {
        TN_LOG_ERROR("invalid file descriptor: %d", handle);
        return -1;
    }
    // A standard stream has no path to look up, so it is reported as a character device (S_IFCHR).
    if (f->type == TYPE_STREAM) {
        std::memset(st, 0, sizeof(*st));
        st->st_mode = 0x2000;
        return 0;
    }
    // The answer comes from the path kept at open, not from the descriptor, so it describes what
    // the path names now. The copy keeps the name intact if the slot is emptied meanwhile.
    std::string path = f->path;
    TN_LOG(3, "mapping %d -> \"%s\"", handle, path.c_str());
    return stat(path.c_str(), st);
}

// Returns the number of bytes read, 0 at the end, or a negative code. Cached data are read without
// the power lock.
int LibcBridge::read(int handle, void* buffer, unsigned int count)
{
    TN_LOG(3, "read(%d, 0x%X, %d)", handle, addressOf(buffer), static_cast<int>(count));
    File* f = getFile(handle);
    if (f == nullptr) {
        TN_LOG_ERROR("invalid file descriptor: %d", handle);
        return -9;
    }
    switch (f->type) {
    case TYPE_CACHE:
        TN_LOG(3, "(read from cache)");
        return f->cacheFile->read(buffer, count);
    case TYPE_SYSTEM: {
        PowerLocker power;
        int res;
        // Repeats the whole read while it fails and the disc may come back. Success, an end of
        // file (0) or a refusal to wait ends the loop; after a refusal the last error is returned.
        while ((res = sceIoRead(f->fd, buffer, count)) < 0 && waitToRetryDiscRead(f->path)) {
        }
        return res;
    }
    // A standard stream is no file on the disc, so a failure is returned at once.
    case TYPE_STREAM: {
        PowerLocker power;
        return sceIoRead(f->fd, buffer, count);
    }
    default:
        TN_LOG_ERROR("invalid handle: %d", handle);
        return -9;
    }
}

// Device files are written through the console's call. Output to the standard streams goes to the
// log instead of to their descriptors.
int LibcBridge::write(int handle, const void* buffer, unsigned int count)
{
    TN_LOG(3, "write(%d, 0x%X, %d)", handle, addressOf(buffer), static_cast<int>(count));
    File* f = getFile(handle);
    if (f == nullptr) {
        TN_LOG_ERROR("invalid file descriptor: %d", handle);
        return -9;
    }
    switch (f->type) {
    case TYPE_SYSTEM: {
        PowerLocker power;
        return sceIoWrite(f->fd, buffer, count);
    }
    case TYPE_STREAM: {
        // The log's sinks may write a file.
        PowerLocker power;
        tn::PspTarnelLog::getInstance().writeToLog(tn::PspTarnelLog::OUTPUT_DEFAULT,
                                                   static_cast<const char*>(buffer), count);
        // The log gives no count back, so the full length is reported; a smaller number would make
        // stdio see an error.
        return static_cast<int>(count);
    }
    case TYPE_CACHE:
        // Cached files are read-only.
        TN_LOG_ERROR("Not implemented yet!");
        return -9;
    default:
        TN_LOG_ERROR("invalid handle: %d", handle);
        return -9;
    }
}

// Returns the new position or a negative code. Cache streams seek by absolute position only, so
// the other two origins are worked out here: 10 before the end of a 100-byte file is seekAbs(90).
long LibcBridge::lseek(int handle, long offset, int whence)
{
    TN_LOG(3, "lseek(%d, %d, %d)", handle, static_cast<int>(offset), whence);
    File* f = getFile(handle);
    if (f == nullptr) {
        TN_LOG_ERROR("invalid file descriptor: %d", handle);
        return -9;
    }
    switch (f->type) {
    case TYPE_CACHE: {
        TN_LOG(3, "(seeking in cache)");
        BridgeStream* cf = f->cacheFile;
        switch (whence) {
        case SEEK_SET:
            return cf->seekAbs(offset);
        case SEEK_CUR:
            return cf->seekAbs(static_cast<long>(cf->getPosition()) + offset);
        case SEEK_END:
            return cf->seekAbs(static_cast<long>(cf->getSize()) + offset);
        default:
            TN_LOG_ERROR("invalid handle: %d", handle);
            return -9;
        }
    }
    case TYPE_SYSTEM:
    case TYPE_STREAM: {
        PowerLocker power;
        SceOff pos = sceIoLseek(f->fd, static_cast<SceOff>(offset), whence);
        // The cast to int cuts the wide offset to the 32-bit error code and keeps it negative, as
        // failWith expects.
        if (pos < 0)
            return static_cast<int>(pos);
        return static_cast<long>(pos);
    }
    default:
        TN_LOG_ERROR("invalid handle: %d", handle);
        return -9;
    }
}

int LibcBridge::isatty(int handle)
{
    TN_LOG(3, "isatty(%d)", handle);
    File* f = getFile(handle);
    if (f == nullptr) {
        TN_LOG_ERROR("invalid file descriptor: %d", handle);
        return 0;
    }
    switch (f->type) {
    case TYPE_CACHE:
        return 0;
    case TYPE_SYSTEM:
    case TYPE_STREAM: {
        int type = sceIoGetDevType(f->fd);
        // The sign is tested first because an error code can have its low bit set too: 0x80010009
        // would otherwise pass for a terminal.
        return type >= 0 && (type & 0x1) ? 1 : 0;
    }
    default:
        TN_LOG_ERROR("invalid handle: %d", handle);
        return 0;
    }
}

void initLibcIO()
{
    LibcBridge* bridge = LibcBridge::getInstance();
    static const char out[] = "-- This is stdout --\n";
    static const char err[] = "-- This is stderr --\n";
    // Both lines take the TYPE_STREAM branch of write() and so reach the log. The length leaves
    // out the closing zero byte.
    bridge->write(1, out, sizeof(out) - 1);
    bridge->write(2, err, sizeof(err) - 1);
}

namespace {

// The cookie is the bridge handle itself, cast to a pointer, so there is nothing to allocate or
// free. The size is capped at 0x7FFFFFFF because the result comes back as an int; stdio takes a
// short read and asks again.
ssize_t cookieRead(void* cookie, char* buffer, size_t size)
{
    int n = tarnel_read(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buffer,
                        static_cast<unsigned int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    return n;
}

ssize_t cookieWrite(void* cookie, const char* buffer, size_t size)
{
    int n = tarnel_write(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buffer,
                         static_cast<unsigned int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    // stdio treats 0 as an error for writes.
    return n < 0 ? 0 : n;
}

// The position is both input and output: it comes in as the offset for whence and must leave as
// the new absolute position, which stdio relies on. On failure it is left untouched.
int cookieSeek(void* cookie, off64_t* position, int whence)
{
    long res = tarnel_lseek(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), static_cast<long>(*position),
                            whence);
    if (res < 0)
        return -1;
    *position = res;
    return 0;
}

int cookieClose(void* cookie)
{
    return tarnel_close(static_cast<int>(reinterpret_cast<intptr_t>(cookie)));
}

} // namespace

// Turns the first letter of the mode into flags and then looks for a plus sign; a "b" changes
// nothing. The stream owns the handle: fclose reaches cookieClose, which closes it.
FILE* bridgeFopen(const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr)
        return nullptr;
    int flags;
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    // Swaps the access mode and keeps the rest, so "w+" still creates and truncates. "r+" is no
    // longer read-only and therefore bypasses the cache.
    if (std::strchr(mode, '+') != nullptr)
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    int handle = tarnel_open(path, flags);
    if (handle < 0)
        return nullptr;
    cookie_io_functions_t io = {cookieRead, cookieWrite, cookieSeek, cookieClose};
    FILE* file = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(handle)), mode, io);
    // Without a stream, cookieClose will never run, so the handle is given back here.
    if (file == nullptr)
        tarnel_close(handle);
    return file;
}

} // namespace vantor

using vantor::LibcBridge;

namespace {

// Shared body of the calls with nothing behind them: logs the name, sets ENOSYS and returns -1.
int unimplemented(const char* name)
{
    ::tn::PspTarnelLog::getInstance().log("unimplemented libc bridge %s() called", ::tn::PspTarnelLog::OUTPUT_DEFAULT,
                                          0, __FILE__, __LINE__, name, "TARNEL WARNING: ", name);
    errno = ENOSYS;
    return -1;
}

// For calls where C expects exactly 0 on success: a positive result also becomes 0.
int systemResult(int res)
{
    if (res >= 0)
        return 0;
    vantor::failWith(res);
    return -1;
}

} // namespace

extern "C" {

// The optional mode argument is not read; sceOpen creates files with 0644.
int tarnel_open(const char* path, int flags, ...)
{
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    // Cleared first, so that a code left by an earlier failure is not taken for this one's.
    vantor::lastOpenError = 0;
    int handle = LibcBridge::getInstance()->open(path, flags);
    if (handle < 0) {
        int code = vantor::lastOpenError;
        // Codes of the form 0x8001xxxx have an errno of their own; other failures are reported as
        // a missing file.
        errno = (static_cast<uint32_t>(code) & 0xFFFF0000u) == 0x80010000u ? pspHostErrno(code) : ENOENT;
        return -1;
    }
    return handle;
}

int tarnel_close(int fd)
{
    int res = LibcBridge::getInstance()->close(fd);
    return res < 0 ? vantor::failWith(res) : res;
}

int tarnel_stat(const char* path, struct stat* st)
{
    if (path == nullptr || st == nullptr) {
        errno = EFAULT;
        return -1;
    }
    // The cause is not kept: a failure of any kind becomes ENOENT.
    if (LibcBridge::getInstance()->stat(path, st) != 0) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

int tarnel_fstat(int fd, struct stat* st)
{
    if (st == nullptr) {
        errno = EFAULT;
        return -1;
    }
    LibcBridge* bridge = LibcBridge::getInstance();
    // Checked ahead of the real call because fstat returns -1 for a bad handle and for a failed
    // lookup alike; this tells EBADF from ENOENT.
    if (bridge->getFile(fd) == nullptr) {
        bridge->fstat(fd, st); // logs the bad descriptor
        errno = EBADF;
        return -1;
    }
    if (bridge->fstat(fd, st) != 0) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

int tarnel_read(int fd, void* buffer, unsigned int count)
{
    int res = LibcBridge::getInstance()->read(fd, buffer, count);
    return res < 0 ? vantor::failWith(res) : res;
}

int tarnel_write(int fd, const void* buffer, unsigned int count)
{
    int res = LibcBridge::getInstance()->write(fd, buffer, count);
    return res < 0 ? vantor::failWith(res) : res;
}

long tarnel_lseek(int fd, long offset, int whence)
{
    long res = LibcBridge::getInstance()->lseek(fd, offset, whence);
    return res < 0 ? vantor::failWith(res) : res;
}

int tarnel_isatty(int fd)
{
    LibcBridge* bridge = LibcBridge::getInstance();
    int res = bridge->isatty(fd);
    // errno is touched only when the answer is no: EBADF for an unknown handle, ENOTTY for a valid
    // one, cached files included.
    if (res != 1)
        errno = bridge->getFile(fd) == nullptr ? EBADF : ENOTTY;
    return res == 1 ? 1 : 0;
}

// Goes straight to the device; the cache source is not told.
int tarnel_unlink(const char* path)
{
    vantor::PowerLocker power;
    return systemResult(sceIoRemove(path));
}

int tarnel_rename(const char* oldPath, const char* newPath)
{
    vantor::PowerLocker power;
    return systemResult(sceIoRename(oldPath, newPath));
}

// Logs like the other stubs but still does the work and returns 0. The set must have room for an
// unsigned long, as that many bytes are filled.
int tarnel_sigfillset(void* set)
{
    unimplemented("tarnel_sigfillset");
    if (set != nullptr)
        std::memset(set, 0xFF, sizeof(unsigned long));
    return 0;
}

// This stub and those down to tarnel_sigprocmask log their name and fail with ENOSYS, without
// looking at their arguments or filling any output.
int tarnel_fcntl(int, int, ...)
{
    return unimplemented("tarnel_fcntl");
}

int tarnel_link(const char*, const char*)
{
    return unimplemented("tarnel_link");
}

int tarnel_kill(int, int)
{
    return unimplemented("tarnel_kill");
}

int tarnel_getpid(void)
{
    return unimplemented("tarnel_getpid");
}

int tarnel_fork(void)
{
    return unimplemented("tarnel_fork");
}

int tarnel_wait(int*)
{
    return unimplemented("tarnel_wait");
}

int tarnel_execve(const char*, char* const[], char* const[])
{
    return unimplemented("tarnel_execve");
}

long tarnel_times(void*)
{
    return unimplemented("tarnel_times");
}

int tarnel_sigprocmask(int, const void*, void*)
{
    return unimplemented("tarnel_sigprocmask");
}

// As with memcpy itself, the two ranges must not overlap.
void* tarnel_memcpy(void* destination, const void* source, size_t n)
{
    return std::memcpy(destination, source, n);
}

} // extern "C"
