// The monotonic clock on Windows: the performance counter.
#include <windows.h>

#include "hv_libs/core/hv_time.h"

namespace HV {

s64 MonotonicTicks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// The frequency is fixed at boot, so one reading serves the whole process.
s64 MonotonicTicksPerSecond() {
    static s64 const frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return (s64)value.QuadPart;
    }();
    return frequency;
}

} // namespace HV
