// The running platform's path format on Windows.
#include "hv_libs/core/hv_path.h"

namespace HV::platform {

PathFormat NativePathFormat() { return PathFormat::Windows; }

} // namespace HV::platform
