// UTF-16 paths and texts for Windows calls: the full form with the long-path marker, and paths given back.
#include <windows.h>

#include "hv_libs/core/hv_windows_path.h"

namespace HV::platform {

namespace {

bool StartsWith(WideString text, const wchar_t* prefix) {
    u64 i = 0;
    for (; prefix[i]; ++i)
        if (i >= text.size || text.data[i] != (WideChar)prefix[i]) return false;
    return true;
}

void TerminateWithoutCounting(DynamicArray<WideChar>& text) {
    text.Append(0);
    --text.size;
}

void AppendWide(DynamicArray<WideChar>& out, const wchar_t* text) {
    for (u64 i = 0; text[i]; ++i)
        out.Append((WideChar)text[i]);
}

// GetFullPathNameW with a buffer grown to what it asks for; the current folder may change between calls.
Outcome<DynamicArray<WideChar>> FullPath(const wchar_t* path, Allocator& allocator) {
    DynamicArray<WideChar> full(allocator);
    DWORD needed = MAX_PATH + 1;
    while (true) {
        full.Resize(needed);
        DWORD const length = GetFullPathNameW(path, needed, full.data, nullptr);
        if (length == 0) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("GetFullPathNameW"));
        if (length < needed) {
            full.size = length;
            return full;
        }
        needed = length + 1;
    }
}

} // namespace

Outcome<DynamicArray<WideChar>> WideText(String text, Allocator& allocator) {
    DynamicArray<WideChar> result(allocator);
    HV_TRY(Widen(result, text));
    TerminateWithoutCounting(result);
    return result;
}

Outcome<DynamicArray<WideChar>> WindowsPath(String path, Allocator& allocator) {
    HV_TRY(auto wide, WideText(path, allocator));
    // Windows itself treats an empty path as a missing one for most calls, and the full-path call refuses it.
    if (wide.size == 0) return Win32ErrorCode(ERROR_PATH_NOT_FOUND, HV_ERROR_CONTEXT("GetFullPathNameW"));
    for (auto& c : wide)
        if (c == L'/') c = L'\\';
    // Behind a device prefix the system takes the rest verbatim: nothing may be resolved there.
    if (StartsWith(wide.Items(), L"\\\\?\\") || StartsWith(wide.Items(), L"\\\\.\\")) return wide;

    // The marker switches off the system's own resolving of ".", ".." and relative paths, so that is done
    // first, the way the system would have done it.
    HV_TRY(auto full, FullPath((const wchar_t*)wide.data, allocator));
    DynamicArray<WideChar> result(allocator);
    result.Reserve(full.size + 9);
    if (StartsWith(full.Items(), L"\\\\?\\") || StartsWith(full.Items(), L"\\\\.\\")) {
        result.AppendSpan(full.Items());
    } else if (StartsWith(full.Items(), L"\\\\")) {
        AppendWide(result, L"\\\\?\\UNC");
        result.AppendSpan(full.Items().SubSpan(1));
    } else {
        AppendWide(result, L"\\\\?\\");
        result.AppendSpan(full.Items());
    }
    TerminateWithoutCounting(result);
    return result;
}

Outcome<void> AppendSystemPath(DynamicString& out, WideString path) {
    u64 const start = out.size;
    if (StartsWith(path, L"\\\\?\\UNC\\")) {
        Append(out, "/"_s);
        path = path.SubSpan(7);
    } else if (StartsWith(path, L"\\\\?\\")) {
        path = path.SubSpan(4);
    }
    HV_TRY(Narrow(out, path));
    for (u64 i = start; i < out.size; ++i)
        if (out.data[i] == '\\') out.data[i] = '/';
    return {};
}

} // namespace HV::platform
