// The forms Windows calls take paths and texts in: NUL-terminated UTF-16. Used only by the *_windows units.
#pragma once

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_string.h"

namespace HV::platform {

// `text` as NUL-terminated UTF-16 (the zero is not counted in the size). Text that is not valid UTF-8 fails
// with TextEncodingInvalid.
Outcome<DynamicArray<WideChar>> WideText(String text, Allocator& allocator);

// The full form of `path` that file-system calls take: made absolute against the current folder, "." and
// ".." resolved, "\" separators, and the long-path marker "\\?\" ("\\?\UNC\" for network paths) so that
// paths longer than 260 characters work. Paths that already carry a device prefix ("\\?\", "\\.\") are only
// given "\" separators. NUL-terminated; the zero is not counted in the size.
Outcome<DynamicArray<WideChar>> WindowsPath(String path, Allocator& allocator);

// A path the system gave back, as UTF-8 with "/" separators and without the long-path marker, appended to
// `out`.
Outcome<void> AppendSystemPath(DynamicString& out, WideString path);

} // namespace HV::platform
