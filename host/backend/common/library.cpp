/*
 * Opens a shared library, preferring a copy in the executable's own folder to the path it is
 * given, and returns the address of one function in it.
 */
#include "backend/library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace backend {
namespace {

// The path of the library named as `built` in the executable's folder.
std::string besideExecutable(const std::string& built)
{
    char self[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    std::string path(self, size_t(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // "/opt/v/host" and "build/libx.so" give "/opt/v/libx.so"; when `built` has no slash, npos + 1
    // wraps to 0 and the whole name is kept.
    return path.substr(0, slash + 1) + built.substr(built.rfind('/') + 1);
}

}  // namespace

void* openLibraryEntry(const char* built, const char* entry, const char* what)
{
    const std::string beside = besideExecutable(built);
    void* handle = nullptr;
    if (!beside.empty() && access(beside.c_str(), F_OK) == 0) handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* tried = handle ? beside.c_str() : built;
    if (handle == nullptr) handle = dlopen(built, RTLD_NOW | RTLD_LOCAL);
    void* function = handle ? dlsym(handle, entry) : nullptr;
    if (function == nullptr) std::fprintf(stderr, "vantor: cannot open the %s library %s: %s\n", what, tried, dlerror());
    return function;
}

}  // namespace backend
