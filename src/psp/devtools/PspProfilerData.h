// A copy of the CPU's performance counters, summed and reported as text.
#pragma once

#include <cstdint>
#include <string>

#include "sce_profiler.h"

namespace vantor {

class PspProfilerData {
public:
    static const int kWords = 19;

    PspProfilerData();
    void setValues(SceProfilerRegs const& regs);
    // Adds the other's counters (words 1 to 18); word 0 stays.
    void accumulate(PspProfilerData const& other);
    std::string toString() const;

    uint32_t word(int index) const { return words[index]; }

private:
    uint32_t words[kWords];
};

}  // namespace vantor
