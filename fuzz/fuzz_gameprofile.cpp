// The profile image reader: any bytes give a result code, never a fault.
// An image it accepts writes back to an image that reads and writes back
// to the same bytes again; one made by the writer itself (the seeds, from
// tools/gen_profiles.py) writes back as it was.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "GameProfile.h"
#include "fuzz_base.h"

namespace {

// The image of the profile read from `bytes`, or its result code.
int rewrite(const std::string& bytes, std::string& out)
{
    vantor::GameProfile profile;
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    int result = profile.read(in);
    if (result != 0) return result;
    std::stringstream image(std::ios::in | std::ios::out | std::ios::binary);
    if (int written = profile.write(image)) fuzzenv::fail("a profile read was not written back: %d", written);
    out = image.str();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzenv::quietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string first, second;
    int result = rewrite(input, first);
    if (result != 0 && result != 402 && result != 403 && result != 404 && result != 405)
        fuzzenv::fail("the reader gave the result %d", result);
    if (result != 0) return 0;
    if (int again = rewrite(first, second)) fuzzenv::fail("a profile written back is not read again: %d", again);
    if (second != first)
        fuzzenv::fail("a profile written back (%zu bytes) reads and writes back as %zu other bytes", first.size(),
                      second.size());
    fuzzenv::reached("a profile read and written back");
    if (first == input) fuzzenv::reached("a profile written back as it was");
    return 0;
}
