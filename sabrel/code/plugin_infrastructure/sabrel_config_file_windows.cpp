// The configuration file's platform details on Windows: line breaks, the fallback content folder, syncing.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

namespace Sabrel::platform {

using namespace HV;

const String k_config_line_break = "\r\n"_s;

// The public documents folder as it is on a standard system, for when the system cannot name the public folder.
Outcome<DynamicString> FallbackContentBaseFolder() { return DynamicString("C:/Users/Public/Documents"_s, DefaultAllocator()); }

Outcome<void> FlushFileToDisk(File& file) {
    HANDLE const handle = (HANDLE)_get_osfhandle(_fileno(file.Stream()));
    if (handle == INVALID_HANDLE_VALUE) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("_get_osfhandle"));
    if (!FlushFileBuffers(handle)) return Win32ErrorCode(GetLastError(), HV_ERROR_CONTEXT("FlushFileBuffers"));
    return {};
}

} // namespace Sabrel::platform
