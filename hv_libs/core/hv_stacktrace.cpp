// StacktraceString: numbering and text of the captured frames; capture and naming are per platform.
#include "hv_libs/core/hv_stacktrace.h"

#include <mutex>

#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_never_destroyed.h"

namespace HV {

namespace {

// Symbol lookups are not safe on two threads at once (threads sharing a leak-detecting allocator).
std::mutex& StacktraceLock() {
    static NeverDestroyed<std::mutex> lock;
    return lock.Get();
}

} // namespace

[[gnu::noinline]] Outcome<DynamicString> StacktraceString() {
    static Outcome<void> const initialised = platform::InitialiseSymbols();
    if (initialised.HasError()) return initialised.Error();

    std::lock_guard<std::mutex> guard(StacktraceLock());
    void* frames[k_max_stack_frames];
    u64 const count = platform::CaptureStack({frames, k_max_stack_frames});

    DynamicString text(GeneralPurposeAllocator::Instance());
    DynamicString name(GeneralPurposeAllocator::Instance());
    for (u64 i = 0; i < count; ++i) {
        name.Clear();
        HV_TRY(platform::AppendSymbolName(frames[i], name));
        AppendFormat(text, "{}: {}\n"_s, count - 1 - i, name);
    }
    return text;
}

} // namespace HV
