#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor {

// The file of a compiled module kept in the user's cache: the interpreter's
// own compiled file (a 16-byte header, then the marshalled code object),
// then the CRC-32 of those bytes, little-endian. A file damaged anywhere (a
// byte changed, cut short, emptied) fails its check and does not load.
class ModuleCacheFile {
public:
    static constexpr std::size_t kHeaderBytes = 16;
    static constexpr std::size_t kCheckBytes = 4;

    // The interpreter's compiled file with its check after it.
    static std::string sealed(std::string_view compiled);

    // Why a cache file fails its check (empty when it passes); when it
    // passes, its first size() - kCheckBytes bytes are the interpreter's
    // compiled file.
    static std::string checkProblem(std::string_view file);

    // Why the header of the interpreter's compiled file refuses it (empty
    // when it does not): too short, another magic number than the
    // interpreter's, flags past the lowest two bits. With the interpreter
    // running.
    static std::string headerProblem(std::string_view compiled);

    // Why the interpreter's compiled file does not load (empty when it
    // does): its header, or its code that does not unmarshal to a code
    // object. With the interpreter's lock held.
    static std::string compiledProblem(std::string_view compiled);

    // Why a cache file does not load: its check, then what it holds.
    static std::string problem(std::string_view file);
};

}  // namespace vantor
