// Files of the compiled-module cache ($XDG_CACHE_HOME/vantor): the input's
// first byte says (its bit 0) whether the target fits the file's checksum
// to the bytes before it, so that mutations reach the header; the rest is
// the file. A file passes its check exactly when it holds at least 20
// bytes and its last 4 are the CRC-32 of the bytes before them
// (little-endian); a file that fails gets a reason, and nothing it holds is
// read. The bytes before the checksum are the interpreter's compiled file,
// whose 16-byte header is taken exactly when it starts with the
// interpreter's magic number and its flags set no bit past the lowest two.
// The writer's file of some bytes holds them unchanged and their checksum,
// and passes the check when they hold a header. (The code after the header
// is read by the interpreter's own marshal, which allocates what the bytes
// ask for, a tuple of 2^31 items too: not fuzzed here.) The seeds are files
// of a cache the engine wrote (a game's module, a library module and one
// the interpreter's start loads), as they were, with a byte changed, cut
// short, or with a header another interpreter's or flags it does not know.
#include <Python.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_base.h"
#include "lib/ModuleCacheFile.h"

using vantor::ModuleCacheFile;

namespace {

// CRC-32 (reflected, polynomial 0xEDB88320), a byte at a time from the
// table of each byte's eight steps.
uint32_t crc32Of(std::string_view bytes)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t crc = n;
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
            t[n] = crc;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
    return ~crc;
}

uint32_t little32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The interpreter's magic number, as its import system gives it.
std::string magic()
{
    PyObject* external = PyImport_ImportModule("_frozen_importlib_external");
    PyObject* number = external ? PyObject_GetAttrString(external, "MAGIC_NUMBER") : nullptr;
    if (!number || !PyBytes_Check(number) || PyBytes_GET_SIZE(number) != 4) fuzzenv::fail("no magic number");
    std::string bytes(PyBytes_AS_STRING(number), 4);
    Py_DECREF(number);
    Py_DECREF(external);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string kMagic = [] {
        Py_InitializeEx(0);
        return magic();
    }();
    if (size < 1) return 0;
    std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) && file.size() >= 4) {
        const uint32_t crc = crc32Of(std::string_view(file).substr(0, file.size() - 4));
        for (int i = 0; i < 4; ++i) file[file.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
    }

    const std::string_view before = std::string_view(file).substr(0, file.size() >= 4 ? file.size() - 4 : 0);
    const bool checked = file.size() >= 16 + 4 && little32(file.data() + before.size()) == crc32Of(before);
    const std::string checkReason = ModuleCacheFile::checkProblem(file);
    if (checkReason.empty() != checked)
        fuzzenv::fail("a file of %zu bytes %s its check", file.size(), checked ? "fails" : "passes");
    bool headed = false;
    if (checked) {
        headed = before.substr(0, 4) == kMagic && (little32(before.data() + 4) & ~3u) == 0;
        const std::string headerReason = ModuleCacheFile::headerProblem(before);
        if (headerReason.empty() != headed)
            fuzzenv::fail("the header of a file of %zu bytes is %s (%s)", file.size(), headed ? "refused" : "taken",
                          headerReason.c_str());
    }

    // The writer: the file of what a file holds (all of it when it fails
    // its check) is those bytes and their checksum, and passes the check
    // when they are no shorter than a header.
    const std::string_view held = checked ? before : std::string_view(file);
    const std::string sealed = ModuleCacheFile::sealed(held);
    if (sealed.size() != held.size() + 4 || std::string_view(sealed).substr(0, held.size()) != held ||
        little32(sealed.data() + held.size()) != crc32Of(held))
        fuzzenv::fail("the file written of %zu bytes is not them and their checksum", held.size());
    if (ModuleCacheFile::checkProblem(sealed).empty() != (held.size() >= 16))
        fuzzenv::fail("the file written of %zu bytes %s its check", held.size(), held.size() >= 16 ? "fails" : "passes");

    if (headed) fuzzenv::reached("a file's header taken");
    else if (checked) fuzzenv::reached("a header refused");
    else fuzzenv::reached("a file that fails its check refused");
    return 0;
}
