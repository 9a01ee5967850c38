// A monotonic clock: readings that only move forward, for measuring intervals and timing waits.
#pragma once

#include "hv_libs/core/hv_base.h"

namespace HV {

// Implemented per platform (hv_time_posix.cpp, hv_time_windows.cpp).

// The raw counter: CLOCK_MONOTONIC nanoseconds on Linux, the performance counter on Windows.
s64 MonotonicTicks();
// Counter ticks per second; constant for the life of the process.
s64 MonotonicTicksPerSecond();

// Implemented once.

// Splitting into whole seconds first keeps the multiplication far from overflow on any counter rate.
inline s64 MonotonicTicksToUnits(s64 ticks, s64 units_per_second) {
    s64 const frequency = MonotonicTicksPerSecond();
    return ticks / frequency * units_per_second + ticks % frequency * units_per_second / frequency;
}
inline s64 MonotonicNanoseconds() { return MonotonicTicksToUnits(MonotonicTicks(), 1'000'000'000); }
inline s64 MonotonicMicroseconds() { return MonotonicTicksToUnits(MonotonicTicks(), 1'000'000); }

} // namespace HV
