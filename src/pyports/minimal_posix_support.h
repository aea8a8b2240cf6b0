// Small C library functions the console lacks, for the interpreter's posix
// port. Named apart so that they never replace the host C library's own.
// Each returns 0 on success, or -1 with errno set.
#pragma once

extern "C" {
// The working directory always reads as the empty string.
char* psp_getcwd(char* buffer, unsigned long size);
int psp_chdir(const char* path);
int psp_rmdir(const char* path);
int psp_mkdir(const char* path, int mode);
unsigned int psp_sleep(unsigned int seconds);
[[noreturn]] void psp_exit(int status);
}
