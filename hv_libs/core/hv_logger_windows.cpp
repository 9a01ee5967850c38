// Logging's platform calls on Windows: the debugger's output and standard output.
#include <windows.h>

#include "hv_libs/core/hv_logger.h"

namespace HV {

// OutputDebugStringA reads up to a terminating zero, which the text does not carry.
void platform::DebugOutputNarrow(String text) {
    ScratchScope scratch;
    DynamicString terminated(text, scratch.Allocator());
    OutputDebugStringA(terminated.NullTerminated());
}

void platform::DebugOutputWide(const WideChar* null_terminated_text) { OutputDebugStringW(null_terminated_text); }

// The handle rather than the runtime's descriptor: bytes go out as they are (no line-feed translation), and a
// handle set with SetStdHandle is followed. A failure drops the rest, as logging never fails its callers.
void platform::WriteStandardOutput(String bytes) {
    HANDLE const output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    while (bytes.size) {
        DWORD const piece = bytes.size > 0x40000000 ? 0x40000000 : (DWORD)bytes.size;
        DWORD written = 0;
        if (!WriteFile(output, bytes.data, piece, &written, nullptr) || written == 0) return;
        bytes = bytes.SubSpan(written);
    }
}

} // namespace HV
