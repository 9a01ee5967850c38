// The process's resident memory as Linux reports it, for the benchmark drivers that measure their own peak.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace HV::bench {

// A "kB" line of /proc/self/status: VmRSS is the resident memory now, VmHWM its peak since the process began or
// since the last ResetPeakResidentMemory. -1 when it cannot be read.
inline long StatusKiB(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long value = -1;
    size_t const length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') value = std::atol(line + length + 1);
    std::fclose(status);
    return value;
}

// Writing "5" to clear_refs sets the peak (VmHWM) back to the resident memory of now, so a peak read after some
// work is that work's own, without sampling that could miss a short one.
inline bool ResetPeakResidentMemory() {
    std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (!file) return false;
    bool const written = std::fputs("5", file) >= 0;
    return std::fclose(file) == 0 && written;
}

} // namespace HV::bench
