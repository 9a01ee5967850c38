// The calling thread's call stack as text, one line per frame, innermost first.
#pragma once

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_outcome.h"

namespace HV {

constexpr u64 k_max_stack_frames = 100;

// Implemented once.
// Lines "<number>: <symbol>\n", numbered from count - 1 (this function) down to 0 (the outermost frame).
// The text is allocated from the process-wide general-purpose allocator. Fails as a whole when a frame
// cannot be named.
Outcome<DynamicString> StacktraceString();

// Implemented per platform (hv_stacktrace_posix.cpp, hv_stacktrace_windows.cpp).
namespace platform {
// One-time set-up of the symbol lookup; its failure is kept for the rest of the process.
Outcome<void> InitialiseSymbols();
// Return addresses of the caller's stack, the caller's own frame first.
u64 CaptureStack(Span<void*> frames);
Outcome<void> AppendSymbolName(void* address, DynamicString& out);
} // namespace platform

} // namespace HV
