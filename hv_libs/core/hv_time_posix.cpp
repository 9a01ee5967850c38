// The monotonic clock on Linux: CLOCK_MONOTONIC, which ignores changes to the wall-clock time.
#include <time.h>

#include "hv_libs/core/hv_time.h"

namespace HV {

s64 MonotonicTicks() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (s64)now.tv_sec * 1'000'000'000 + now.tv_nsec;
}

s64 MonotonicTicksPerSecond() { return 1'000'000'000; }

} // namespace HV
