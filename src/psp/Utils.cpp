#include "psp/Utils.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace vantor {

float randomFromRand(int value)
{
    // 24 bits of rand() fit a float exactly, so the result never rounds up to 1.0.
    return static_cast<float>((static_cast<unsigned>(value) & 0x7FFFFFFFu) >> 7) * (1.0f / 16777216.0f);
}

namespace {

// The stream of the C library's rand(), kept here: glibc's own generator
// (the same 128-byte state its rand() starts from), read under a lock of
// its own, so that a batch of numbers takes the lock once.
struct RandStream {
    std::mutex lock;
    char state[128] = {};
    random_data data = {};

    RandStream() { initstate_r(1, state, sizeof state, &data); }

    int next()
    {
        int32_t r = 0;
        random_r(&data, &r);
        return r;
    }
};

RandStream& randStream()
{
    static RandStream* s = new RandStream;  // never destroyed: used until exit
    return *s;
}

}  // namespace

int rand()
{
    RandStream& s = randStream();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.next();
}

void srand(unsigned seed)
{
    RandStream& s = randStream();
    std::lock_guard<std::mutex> hold(s.lock);
    srandom_r(seed, &s.data);
}

float random()
{
    return randomFromRand(rand());
}

void randoms(float* out, int n)
{
    RandStream& s = randStream();
    std::lock_guard<std::mutex> hold(s.lock);
    random_data& d = s.data;
    if (d.rand_type == 0) {
        for (int i = 0; i < n; ++i) {
            out[i] = randomFromRand(s.next());
        }
        return;
    }
    // random_r's additive feedback step, in line: each number the sum of
    // two words of the state sep apart, kept in the first, halved.
    int32_t* f = d.fptr;
    int32_t* r = d.rptr;
    int32_t* const state = d.state;
    int32_t* const end = d.end_ptr;
    for (int i = 0; i < n; ++i) {
        const uint32_t sum = static_cast<uint32_t>(*f) + static_cast<uint32_t>(*r);
        *f = static_cast<int32_t>(sum);
        out[i] = randomFromRand(static_cast<int>(sum >> 1));
        ++f;
        ++r;
        if (f >= end) {
            f = state;
        } else if (r >= end) {
            r = state;
        }
    }
    d.fptr = f;
    d.rptr = r;
}

int getLargestAvailableMemoryBlock()
{
    int low = 0;
    int high = 0x2000000;
    while (low + 1 < high) {
        int mid = (low + high) / 2;
        void* p = std::malloc(static_cast<size_t>(mid));
        if (p != nullptr) {
            std::free(p);
            low = mid;
        } else {
            high = mid;
        }
    }
    return low;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return suffix.size() <= text.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string& lowerString(const std::string& source, std::string& destination)
{
    if (&source == &destination) {
        for (char& c : destination) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return destination;
    }
    if (destination.size() < source.size()) {
        destination.resize(source.size());
    }
    for (size_t i = 0; i < source.size(); ++i) {
        destination[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(source[i])));
    }
    return destination;
}

std::string& lowerString(std::string& s)
{
    return lowerString(s, s);
}

}  // namespace vantor
