// Stack capture with RtlCaptureStackBackTrace and naming through dbghelp's symbol handler.
#include <windows.h>

#include <dbghelp.h>

#include <cstdio>

#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_string.h"
#include "hv_libs/core/hv_stacktrace.h"

namespace HV::platform {

namespace {

constexpr u64 k_max_symbol_name_chars = 200;

// Frames in a module without symbols (a system library without its symbol files) are named by module and
// offset, as on other platforms; only an address outside every module fails the trace.
Outcome<void> AppendModuleAndOffset(void* address, DynamicString& out) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCWSTR)address, &module))
        return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("SymFromAddr"));
    WideChar path[MAX_PATH];
    DWORD const length = GetModuleFileNameW(module, path, MAX_PATH);
    WideString name {path, length};
    for (u64 i = name.size; i-- > 0;)
        if (name[i] == L'\\' || name[i] == L'/') {
            name = name.SubSpan(i + 1);
            break;
        }
    if (length == 0 || Narrow(out, name).HasError()) Append(out, "?"_s);
    char offset[40];
    int const n = std::snprintf(offset, sizeof(offset), "+0x%llx", (unsigned long long)((u8*)address - (u8*)module));
    Append(out, String {offset, (u64)n});
    return {};
}

} // namespace

Outcome<void> InitialiseSymbols() {
    SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    if (!SymInitialize(GetCurrentProcess(), nullptr, TRUE))
        return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("SymInitialize"));
    return {};
}

[[gnu::noinline]] u64 CaptureStack(Span<void*> frames) {
    // Skipping one frame drops this function, so the list starts at the return address into our caller.
    u64 const wanted = frames.size < k_max_stack_frames ? frames.size : k_max_stack_frames;
    u64 const count = RtlCaptureStackBackTrace(1, (DWORD)wanted, frames.data, nullptr);
    // The thread's first frame has no caller. Wine's unwinder walks on past it and reports a null return
    // address followed by leftovers of the stack, which are no frames at all.
    for (u64 i = 0; i < count; ++i)
        if (!frames[i]) return i;
    return count;
}

Outcome<void> AppendSymbolName(void* address, DynamicString& out) {
    // A return address points just past the call; step back into the calling instruction.
    DWORD64 const lookup = (DWORD64)address - 1;
    HANDLE const process = GetCurrentProcess();
    alignas(SYMBOL_INFO) u8 storage[sizeof(SYMBOL_INFO) + k_max_symbol_name_chars];
    auto* symbol = (SYMBOL_INFO*)storage;
    ZeroMemory(storage, sizeof(storage));
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = k_max_symbol_name_chars;
    DWORD64 displacement = 0;
    if (!SymFromAddr(process, lookup, &displacement, symbol)) return AppendModuleAndOffset(address, out);
    Append(out, String {symbol->Name, strnlen(symbol->Name, k_max_symbol_name_chars)});

    IMAGEHLP_LINE64 line {};
    line.SizeOfStruct = sizeof(line);
    DWORD line_displacement = 0;
    if (SymGetLineFromAddr64(process, lookup, &line_displacement, &line) && line.FileName) {
        char number[24];
        int const n = std::snprintf(number, sizeof(number), ":%lu)", (unsigned long)line.LineNumber);
        Append(out, " ("_s);
        Append(out, FromNullTerminated(line.FileName));
        Append(out, String {number, (u64)n});
    }
    return {};
}

} // namespace HV::platform
