// Logging's platform calls on Linux: standard error stands in for the debugger's output.
#include <errno.h>
#include <unistd.h>

#include "hv_libs/core/hv_logger.h"

namespace HV {

namespace {

// One piece of text in as few writes as the descriptor accepts; a failure drops the rest, as logging never
// fails its callers.
void WriteAll(int descriptor, String bytes) {
    while (bytes.size) {
        ssize_t const written = write(descriptor, bytes.data, bytes.size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes = bytes.SubSpan((u64)written);
    }
}

} // namespace

void platform::DebugOutputNarrow(String text) { WriteAll(STDERR_FILENO, text); }

// Standard error takes UTF-8, so the wide text goes back to the form it came from.
void platform::DebugOutputWide(const WideChar* null_terminated_text) {
    u64 size = 0;
    while (null_terminated_text[size] != 0)
        ++size;
    ScratchScope scratch;
    DynamicString narrow(scratch.Allocator());
    if (Narrow(narrow, WideString {null_terminated_text, size}).HasError()) return;
    WriteAll(STDERR_FILENO, narrow.Items());
}

void platform::WriteStandardOutput(String bytes) { WriteAll(STDOUT_FILENO, bytes); }

} // namespace HV
