// Ending the process on Windows.
#include <windows.h>

#include "hv_libs/core/hv_process.h"

namespace HV {

// TerminateProcess stops every thread without the DLL detach notifications and exit handlers that ExitProcess
// runs, which could touch objects a worker still uses.
void platform::EndProcessImmediately(int exit_code) {
    TerminateProcess(GetCurrentProcess(), (UINT)exit_code);
    // TerminateProcess on the current process does not return; this satisfies [[noreturn]] if it ever did.
    ExitProcess((UINT)exit_code);
}

} // namespace HV
