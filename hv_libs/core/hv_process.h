// Ending the process: the one safe way out once worker threads may still be running.
#pragma once

#include "hv_libs/core/hv_base.h"

namespace HV {

// Implemented once.

// Ends the process with `exit_code` without running exit-time destructors or exit handlers.
//
// Worker threads are detached and never joined, so when the process ends one of them may still be logging,
// downloading or waiting on a scheduled callback. A normal exit would destroy the process-wide objects under
// it. This instead first flushes every registered logger (a rotating file logger's pending lines are all in
// its file, which is closed again, when the flush returns) and the C runtime's output streams, then has the
// operating system end every thread at once: nothing is destroyed, so nothing can be touched after it is
// gone. The scheduler is left running for the same reason; its state stays valid until the end.
//
// Lines logged by other threads while this runs may or may not reach the files.
[[noreturn]] void EndProcess(int exit_code);

// Implemented per platform (hv_process_posix.cpp, hv_process_windows.cpp).

namespace platform {
// Ends the process at once: no destructors, no exit handlers, no stream flushing.
[[noreturn]] void EndProcessImmediately(int exit_code);
} // namespace platform

} // namespace HV
