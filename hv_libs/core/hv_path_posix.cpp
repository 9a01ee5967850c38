// The running platform's path format on Linux and other POSIX systems.
#include "hv_libs/core/hv_path.h"

namespace HV::platform {

PathFormat NativePathFormat() { return PathFormat::Unix; }

} // namespace HV::platform
