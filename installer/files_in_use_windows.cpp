// Files in use on Windows. A file cannot be replaced while any program has it open (whatever it shares) or loaded:
// the rename over it is refused. Whether that is so is asked of each file by opening it for writing without
// sharing anything, which fails exactly then; the Restart Manager then names the programs holding the files that
// are.
#include <windows.h>

#include <restartmanager.h>

#include <cwchar>
#include <utility>

#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_string.h"
#include "hv_libs/core/hv_windows_path.h"
#include "installer/files_in_use.h"

using namespace HV;

namespace {

// A program holds the file when an open that shares nothing, asking for what the replacement needs (writing and
// deleting), is refused for sharing. Any other refusal (a read-only file, a missing one) is no program's doing: the
// move reports it.
bool IsHeld(const DynamicString& path) {
    ScratchScope scratch;
    auto const native = platform::WindowsPath(path.Items(), scratch.Allocator());
    if (native.HasError()) return false;
    HANDLE const file = CreateFileW((const wchar_t*)native.Value().data, GENERIC_WRITE | DELETE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    DWORD const error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// The paths as the Restart Manager takes them: the ordinary form that programs open, with "\" separators.
DynamicArray<DynamicArray<WideChar>> RestartManagerPaths(Span<const DynamicString> files, Allocator& allocator) {
    DynamicArray<DynamicArray<WideChar>> paths(allocator);
    for (auto const& file : files) {
        auto wide = platform::WideText(file.Items(), allocator);
        if (wide.HasError()) continue;
        for (auto& c : wide.Value())
            if (c == (WideChar)'/') c = (WideChar)'\\';
        paths.Append(std::move(wide.Value()));
    }
    return paths;
}

// The Restart Manager's processes holding `files`; empty when it cannot tell. wine: rstrtmgr (wine 8) is a stub that
// answers every call with ERROR_SUCCESS and lists no process, whoever holds the files.
DynamicArray<RM_PROCESS_INFO> HoldingProcesses(Span<const DynamicString> files, Allocator& allocator) {
    DynamicArray<RM_PROCESS_INFO> processes(allocator);
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return processes;
    HV_DEFER { RmEndSession(session); };
    auto const paths = RestartManagerPaths(files, allocator);
    DynamicArray<LPCWSTR> names(allocator);
    for (auto const& path : paths)
        names.Append((LPCWSTR)path.data);
    if (RmRegisterResources(session, (UINT)names.size, names.data, 0, nullptr, 0, nullptr) != ERROR_SUCCESS)
        return processes;
    // The list may grow between the call that sizes it and the one that fills it: a few tries.
    for (int attempt = 0; attempt < 4; ++attempt) {
        UINT needed = 0;
        UINT count = (UINT)processes.size;
        DWORD reasons = 0;
        DWORD const listed = RmGetList(session, &needed, &count, processes.size ? processes.data : nullptr, &reasons);
        if (listed == ERROR_SUCCESS) {
            processes.Resize(count);
            return processes;
        }
        if (listed != ERROR_MORE_DATA) break;
        processes.Resize(needed);
    }
    processes.Clear();
    return processes;
}

void AddHolders(Span<const DynamicString> files, FilesInUse& in_use) {
    ScratchScope scratch;
    for (auto const& process : HoldingProcesses(files, scratch.Allocator())) {
        bool known = false;
        for (auto const& holder : in_use.holders)
            known = known || holder.process_id == process.Process.dwProcessId;
        if (known) continue;
        FileHolder holder;
        WideString const name {(const WideChar*)process.strAppName, wcsnlen(process.strAppName, CCH_RM_MAX_APP_NAME)};
        if (Narrow(holder.name, name).HasError()) holder.name.Clear();
        holder.process_id = process.Process.dwProcessId;
        in_use.holders.Append(std::move(holder));
    }
    // Held, but by no program the system names.
    if (in_use.holders.size == 0) in_use.holders.Append(FileHolder {});
}

} // namespace

void FindHeldFiles(Span<const DynamicString> files, FilesInUse& in_use) {
    u64 const before = in_use.files.size;
    for (auto const& file : files)
        if (IsHeld(file)) in_use.files.Append(DynamicString(file.Items(), *in_use.files.allocator));
    if (in_use.files.size > before) AddHolders(in_use.files.Items().SubSpan(before), in_use);
}
