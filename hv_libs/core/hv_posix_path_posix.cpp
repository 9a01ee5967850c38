// NUL-terminated, UTF-8-checked copies of paths for POSIX calls.
#include "hv_libs/core/hv_posix_path.h"

#include "hv_libs/core/hv_string.h"

namespace HV::platform {

Outcome<DynamicString> PosixPath(String path, Allocator& allocator) {
    if (!IsValidUtf8(path)) return HV_ERROR(TextEncodingInvalid, "");
    DynamicString result(path, allocator);
    result.NullTerminated();
    return result;
}

} // namespace HV::platform
