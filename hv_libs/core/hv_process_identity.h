// Which process is which: a process id with the moment that process started, so that a file naming its owner
// process can tell whether that owner still runs, even after the system has given the id to another process.
#pragma once

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_outcome.h"

namespace HV {

struct ProcessIdentity {
    u64 id = 0;
    // When the process started, in the system's own terms (on Linux the boot and the tick of the start, on Windows
    // the creation time); only compared whole, never read.
    DynamicString start {GeneralPurposeAllocator::Instance()};
};

// ---------------------------------------------------------------------------------------------------------
// Implemented once (hv_process_identity.cpp)

// This process; its start is read from the system, which may fail only where the system hides it.
Outcome<ProcessIdentity> ThisProcessIdentity();

// Whether the process `identity` names is running: a live process has its id and started at its start. A process
// that has ended (one whose parent has not yet collected it too) does not run, and neither does a later process
// given the same id. When the system will not say (a process of another user that may not be looked at), it is
// taken to run: whatever it owns is left alone.
bool ProcessIsRunning(const ProcessIdentity& identity);

} // namespace HV

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (hv_process_identity_posix.cpp, hv_process_identity_windows.cpp)

namespace HV::platform {
u64 CurrentProcessId();
// The start of the running process `id`, its text from `allocator`; DoesNotExist when no process with that id
// runs.
Outcome<DynamicString> ProcessStart(u64 id, Allocator& allocator);
} // namespace HV::platform
