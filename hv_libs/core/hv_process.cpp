// Ending the process: flush what would otherwise be lost, then stop every thread at once.
#include "hv_libs/core/hv_process.h"

#include <cstdio>

#include "hv_libs/core/hv_logger.h"

namespace HV {

void EndProcess(int exit_code) {
    FlushLoggers();
    // Standard output and any stream a caller left open would lose their buffers: the immediate end does
    // not flush them.
    std::fflush(nullptr);
    platform::EndProcessImmediately(exit_code);
}

} // namespace HV
