// The profile image's checksum: djb2 over signed bytes, bit 31 cleared.
#pragma once

#include <istream>

namespace vantor {

// Checksum of `size` bytes.
unsigned int computeCheckSum(const char* data, unsigned int size);
// Checksum of the next `count` bytes of `in`, or of every byte up to its end
// when `count` is 0. Stops early at the end (leaving eof and fail set).
unsigned int computeCheckSum(std::istream& in, unsigned int count);

}  // namespace vantor
