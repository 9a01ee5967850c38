// The preparer's names on Linux.
#include "installer/preparer.h"

const HV::String preparer_platform::k_plugin_file_name_64 = "sabrel64.so"_s;
const HV::String preparer_platform::k_plugin_file_name_32 = "sabrel32.so"_s;
