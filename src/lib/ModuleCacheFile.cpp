/*
 * Appends a checksum to compiled Python modules and tells why stored bytes would not load. A full
 * check runs in stages: length and checksum first, then the header's fields, then unmarshalling
 * the rest. Each stage returns its reason as text, empty when it finds nothing wrong, and a later
 * stage runs only after the earlier ones pass. No state is kept between calls.
 */
#include <Python.h>
#include <marshal.h>
#include <zlib.h>

#include "lib/ModuleCacheFile.h"

#include <algorithm>
#include <cstdint>

#include "lib/python/Binding.h"

namespace vantor {

namespace {

uint32_t checkOf(std::string_view bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib's lengths are 32-bit: a file of more than 4 GiB in parts.
    for (size_t at = 0; at < bytes.size();) {
        // Each part is at most 1 GiB, which fits uInt: 2.5 GiB goes in as 1, 1 and 0.5, with crc
        // carried from one to the next.
        const size_t part = std::min<size_t>(bytes.size() - at, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(part));
        at += part;
    }
    return static_cast<uint32_t>(crc);
}

uint32_t little32(const char* p)
{
    // Read as unsigned, since a plain char of 0x80 or more could sign-extend and spoil the higher
    // bytes. The caller guarantees four readable bytes.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

std::string ModuleCacheFile::sealed(std::string_view compiled)
{
    const uint32_t check = checkOf(compiled);
    std::string file(compiled);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, as little32 reads it back: 0x11223344 is stored as 44 33 22 11.
        file.push_back(static_cast<char>(check >> (8 * i)));
    }
    return file;
}

std::string ModuleCacheFile::checkProblem(std::string_view file)
{
    // At least 20 bytes, so the subtraction below cannot wrap.
    if (file.size() < kHeaderBytes + kCheckBytes) {
        return "shorter than its header and checksum";
    }
    const std::string_view compiled = file.substr(0, file.size() - kCheckBytes);
    if (little32(file.data() + compiled.size()) != checkOf(compiled)) {
        return "its checksum does not match its bytes";
    }
    return std::string();
}

std::string ModuleCacheFile::headerProblem(std::string_view compiled)
{
    if (compiled.size() < kHeaderBytes) {
        return "shorter than its header";
    }
    if (little32(compiled.data()) != static_cast<uint32_t>(PyImport_GetMagicNumber())) {
        return "bad magic number";
    }
    // Flags 0 to 3 pass; 4 is refused.
    if ((little32(compiled.data() + 4) & ~3u) != 0) {
        return "bad flags";
    }
    return std::string();
}

std::string ModuleCacheFile::compiledProblem(std::string_view compiled)
{
    if (std::string reason = headerProblem(compiled); !reason.empty()) {
        return reason;
    }
    PyObject* code = PyMarshal_ReadObjectFromString(compiled.data() + kHeaderBytes,
                                                    static_cast<Py_ssize_t>(compiled.size() - kHeaderBytes));
    if (code == nullptr) {
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
        // Takes the exception off the thread, so the caller gets only the text and no error stays
        // pending.
        PyErr_Fetch(&type, &value, &traceback);
        std::string reason = type != nullptr ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "error";
        if (value != nullptr) {
            reason += ": " + utf8Text(value);
        }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return reason;
    }
    const bool isCode = PyCode_Check(code);
    Py_DECREF(code);
    return isCode ? std::string() : "not a code object";
}

std::string ModuleCacheFile::problem(std::string_view file)
{
    std::string reason = checkProblem(file);
    // The trailing checksum is cut off only after checkProblem has proved it is there.
    return reason.empty() ? compiledProblem(file.substr(0, file.size() - kCheckBytes)) : reason;
}

}  // namespace vantor
