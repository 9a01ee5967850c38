// The process-wide list of failure messages.
#include "installer/error_list.h"

#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_never_destroyed.h"
#include "hv_libs/core/hv_spin_lock.h"

using namespace HV;

namespace {

struct ErrorList {
    // On the process heap: messages are added from worker threads and cleared and copied on the main thread.
    DynamicArray<DynamicString> messages {GeneralPurposeAllocator::Instance()};
    SpinLock lock;
};

// Never destroyed: a worker that is still running when the process ends may be appending to it.
NeverDestroyed<ErrorList> error_list;
ErrorList& errors = error_list.Get();

// The list outlives the reporting thread and is cleared on another one, so a buffer from an allocator that
// only its own thread may free (a scratch or stack allocator) is copied to the heap instead of taken over.
DynamicString TakeForList(DynamicString&& message) {
    DynamicString taken(std::move(message));
    if (!taken.allocator || taken.allocator->FreesFromAnyThread()) return taken;
    return taken.Clone(AllocatorChoice::Given(GeneralPurposeAllocator::Instance()));
}

// The log line follows the file logger's level word: "Error (Strings Library): <message>".
void LogError(String message, String component) {
    if (!component.size) return LogAsOneLine(message, LogLevel::Error);
    ScratchScope scratch;
    DynamicString line(scratch.Allocator());
    AppendFormat(line, "({}): {}"_s, component, message);
    LogAsOneLine(line.Items(), LogLevel::Error);
}

} // namespace

void ClearErrors() {
    SpinLockGuard const guard(errors.lock);
    errors.messages.Clear();
}

void AddError(DynamicString&& message, String component) {
    DynamicString owned = TakeForList(std::move(message));
    // Logged first, so that the line is in the log by the time anyone can see the message in the list.
    LogError(owned.Items(), component);
    SpinLockGuard const guard(errors.lock);
    errors.messages.Append(std::move(owned));
}

DynamicArray<DynamicString> CopyErrors() {
    DynamicArray<DynamicString> copy;
    SpinLockGuard const guard(errors.lock);
    copy.Reserve(errors.messages.size);
    for (auto const& message : errors.messages)
        copy.Append(message.Clone(AllocatorChoice::Default()));
    return copy;
}
