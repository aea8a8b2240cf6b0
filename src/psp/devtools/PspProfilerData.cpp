/*
 * Holds one snapshot or running sum of the CPU's counters as 19 raw 32-bit words and turns it into
 * a text report. setValues() replaces the words, accumulate() adds another object's, and
 * toString() derives ratios from them without changing anything. Word 0 is copied but neither
 * summed nor printed.
 */
#include "psp/devtools/PspProfilerData.h"

#include <cstring>
#include <iomanip>
#include <sstream>

namespace vantor {

namespace {

// Entry n names word n + 1, so the order must follow the counter block.
const char* const kLabels[] = {
    "SystemClockCycle",   "CpuClockCycle",   "InternalStall",    "MemoryStall",          "FpuStall",
    "VfpuStall",          "SleepStall",      "BusBusyCycle",     "UncacheLoadCount",     "UncacheStoreCount",
    "CacheLoadCount",     "CacheStoreCount", "IcacheMissCount",  "DcacheMissCount",      "DcacheWritebackCount",
    "Cop0Count",          "FpuCount",        "VfpuCount",
};

enum Word {
    CpuClockCycle = 2,
    InternalStall = 3,
    MemoryStall = 4,
    FpuStall = 5,
    VfpuStall = 6,
    SleepStall = 7,
    CacheLoadCount = 11,
    CacheStoreCount = 12,
    IcacheMissCount = 13,
    DcacheMissCount = 14,
};

// setw() lasts for one output only, so it is set for each label; the left alignment comes from the
// caller's stream.
template <typename T>
void line(std::ostringstream& out, const char* label, T value)
{
    out << std::setw(21) << label << ": " << value << "\n";
}

}  // namespace

PspProfilerData::PspProfilerData() { std::memset(words, 0, sizeof(words)); }

void PspProfilerData::setValues(SceProfilerRegs const& regs)
{
    static_assert(sizeof(SceProfilerRegs) == sizeof(words), "the counter block has 19 words");
    std::memcpy(words, &regs, sizeof(words));
}

void PspProfilerData::accumulate(PspProfilerData const& other)
{
    uint32_t added[kWords];
    std::memcpy(added, other.words, sizeof(added));  // the other may be this one
    for (int i = 1; i < kWords; ++i) {
        // Unsigned addition wraps past 4294967295, which limits how long a sum stays meaningful.
        words[i] += added[i];
    }
}

std::string PspProfilerData::toString() const
{
    std::ostringstream out;
    out << std::left << std::setprecision(5);
    for (int i = 1; i < kWords; ++i) {
        line(out, kLabels[i - 1], words[i]);
    }
    uint32_t stall = words[InternalStall] + words[MemoryStall] + words[FpuStall] + words[VfpuStall];
    // Cycles neither stalled nor asleep count as instructions. With 1000 CPU cycles, 300 stalled
    // and 200 asleep, exec is 500, active is 800, CPI is 1.6 and load is 0.8. Stall plus sleep
    // must not exceed the CPU cycles, or the subtraction wraps.
    uint32_t exec = words[CpuClockCycle] - (stall + words[SleepStall]);
    float active = static_cast<float>(words[CpuClockCycle] - words[SleepStall]);
    uint32_t cached = words[CacheLoadCount] + words[CacheStoreCount];
    float cpi = exec != 0 ? active / static_cast<float>(exec) : 0.0f;
    // A zero divisor reports 0 instead of dividing. With 500 instructions and 10 misses the ratio
    // is 0.98.
    float icache = exec != 0 ? 1.0f - static_cast<float>(words[IcacheMissCount]) / static_cast<float>(exec) : 0.0f;
    float dcache = cached != 0 ? 1.0f - static_cast<float>(words[DcacheMissCount]) / static_cast<float>(cached) : 0.0f;
    // No cycles counted: no load rather than a division by zero.
    float load = words[CpuClockCycle] != 0 ? active / static_cast<float>(words[CpuClockCycle]) : 0.0f;
    line(out, "StallCycle", stall);
    line(out, "ExecInstructions", exec);
    line(out, "CPI", cpi);
    line(out, "IcacheHitRatio", icache);
    line(out, "DcacheHitRatio", dcache);
    line(out, "CpuAverageLoad", load);
    return out.str();
}

}  // namespace vantor
