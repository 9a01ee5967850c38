// Ending the process on Linux.
#include <unistd.h>

#include "hv_libs/core/hv_process.h"

namespace HV {

void platform::EndProcessImmediately(int exit_code) { _exit(exit_code); }

} // namespace HV
