// The profile image reader: any bytes give a result code, never a fault;
// an image it accepts writes back to an image it accepts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "GameProfile.h"
#include "fuzz_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vantor::GameProfile profile;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::in | std::ios::binary);
    int result = profile.read(in);
    if (result != 0 && result != 402 && result != 403 && result != 404 && result != 405) {
        std::abort();
    }
    if (result == 0) {
        std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
        if (profile.write(out) != 0) {
            std::abort();
        }
        vantor::GameProfile again;
        std::istringstream back(out.str(), std::ios::in | std::ios::binary);
        if (again.read(back) != 0) {
            std::abort();
        }
        fuzzenv::reached("a profile read and written back");
    }
    return 0;
}
