/*
 * Wraps the console's directory, delay and exit calls in C library form, turning negative kernel
 * results into -1 with errno set through one shared helper.
 */
#include "pyports/minimal_posix_support.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "psp_host.h"
#include "sce_io.h"
#include "sce_kernel.h"

namespace {

int result(int res)
{
    if (res >= 0)
        return 0;
    errno = pspHostErrno(res);
    return -1;
}

} // namespace

extern "C" {

char* psp_getcwd(char* buffer, unsigned long size)
{
    if (size == 0 || buffer == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    buffer[0] = '\0';
    return buffer;
}

int psp_chdir(const char* path)
{
    return result(sceIoChdir(path));
}

int psp_rmdir(const char* path)
{
    return result(sceIoRmdir(path));
}

int psp_mkdir(const char* path, int /*mode*/)
{
    return result(sceIoMkdir(path, 0777));
}

unsigned int psp_sleep(unsigned int seconds)
{
    while (seconds > 0) {
        // Steps of at most 1000 s keep the microsecond product within 32 bits: 2500 s becomes
        // 1000, 1000 and 500.
        unsigned int step = seconds > 1000 ? 1000 : seconds;
        sceKernelDelayThread(step * 1000000u);
        seconds -= step;
    }
    return 0;
}

void psp_exit(int status)
{
    sceKernelExitGameWithStatus(status);
    std::_Exit(status & 0xFF);
}
}
