// Which process is which on Windows: a process's creation time, which the system keeps while anyone can open the
// process.
#include <windows.h>

#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_process_identity.h"
#include "hv_libs/core/hv_scope_guard.h"

namespace HV {

u64 platform::CurrentProcessId() { return (u64)GetCurrentProcessId(); }

Outcome<DynamicString> platform::ProcessStart(u64 id, Allocator& allocator) {
    if (id > 0xFFFFFFFFull) return HV_ERROR(DoesNotExist, "a process id beyond 32 bits");
    HANDLE const process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)id);
    if (!process) {
        DWORD const error = GetLastError();
        // The system's answer for an id that names no process.
        if (error == ERROR_INVALID_PARAMETER) return HV_ERROR(DoesNotExist, "OpenProcess");
        return Win32ErrorCode(error, HV_ERROR_CONTEXT("OpenProcess"));
    }
    HV_DEFER { CloseHandle(process); };
    // An ended process stays openable while any handle to it is open.
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process, &exit_code))
        return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetExitCodeProcess"));
    if (exit_code != STILL_ACTIVE) return HV_ERROR(DoesNotExist, "the process has ended");
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user))
        return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetProcessTimes"));
    u64 const created = ((u64)creation.dwHighDateTime << 32) | creation.dwLowDateTime;
    DynamicString start(allocator);
    AssignFormat(start, "{}"_s, created);
    return start;
}

} // namespace HV
