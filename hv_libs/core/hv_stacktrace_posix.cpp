// Stack capture with backtrace() and naming with dladdr() and the C++ demangler.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

#include "hv_libs/core/hv_stacktrace.h"

namespace HV::platform {

Outcome<void> InitialiseSymbols() { return {}; }

[[gnu::noinline]] u64 CaptureStack(Span<void*> frames) {
    // backtrace() may report frames of its own (and of a sanitizer's wrapper) before ours, so the list starts
    // at the return address into our caller, wherever it stands.
    void* buffer[k_max_stack_frames + 8];
    int const count = backtrace(buffer, (int)(sizeof(buffer) / sizeof(buffer[0])));
    void* const caller = __builtin_return_address(0);
    int first = 0;
    while (first < count && buffer[first] != caller)
        ++first;
    if (first == count) first = count > 0 ? 1 : 0;
    u64 written = 0;
    for (int i = first; i < count && written < frames.size; ++i)
        frames[written++] = buffer[i];
    return written;
}

// Functions without an exported symbol (static ones, or a program not linked with -rdynamic) are named by
// their module and offset, which is what a symbol lookup on such a binary can honestly give.
Outcome<void> AppendSymbolName(void* address, DynamicString& out) {
    Dl_info info {};
    // A return address points just past the call; step back into the calling instruction.
    void* lookup = (u8*)address - 1;
    if (dladdr(lookup, &info) == 0) return HV_ERROR(UnknownDll, "dladdr");
    if (info.dli_sname) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        Append(out, FromNullTerminated(status == 0 && demangled ? demangled : info.dli_sname));
        std::free(demangled);
        return {};
    }
    char offset[40];
    int const n = std::snprintf(offset, sizeof(offset), "+0x%llx",
                                (unsigned long long)((u8*)address - (u8*)info.dli_fbase));
    String module = FromNullTerminated(info.dli_fname ? info.dli_fname : "?");
    s64 const slash = FindLast(module, '/');
    if (slash >= 0) module = module.SubSpan((u64)slash + 1);
    Append(out, module);
    Append(out, String {offset, (u64)n});
    return {};
}

} // namespace HV::platform
