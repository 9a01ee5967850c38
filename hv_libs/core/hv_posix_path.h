// The form POSIX calls take a path in: a NUL-terminated copy. Used only by the *_posix units.
#pragma once

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_outcome.h"

namespace HV::platform {

// Paths are UTF-8 here already, but text that Windows would refuse to convert is refused here too
// (TextEncodingInvalid), so both platforms give the same result for the same path.
Outcome<DynamicString> PosixPath(String path, Allocator& allocator);

} // namespace HV::platform
