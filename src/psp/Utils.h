#pragma once

#include <string>

namespace vantor {

// The numbers of the C library's rand() and srand(), from a stream of
// their own: every random number the engine draws comes from it.
int rand();
void srand(unsigned seed);
// A float in [0, 1) from rand().
float random();
// n of them in turn, the stream read once.
void randoms(float* out, int n);
// The same for a given rand() value (0 to RAND_MAX).
float randomFromRand(int value);

// Largest block below 32 MiB one malloc can give right now, in bytes.
int getLargestAvailableMemoryBlock();

bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);

// Writes the lower-cased source over the start of destination (grown when
// shorter than source) and returns destination.
std::string& lowerString(const std::string& source, std::string& destination);
std::string& lowerString(std::string& s);

// Number of elements of a fixed-size array.
template <typename T, unsigned N>
unsigned getTabSize(T (&)[N])
{
    return N;
}

}  // namespace vantor
