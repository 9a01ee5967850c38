// The preparer's names on Windows.
#include "installer/preparer.h"

const HV::String preparer_platform::k_plugin_file_name_64 = "sabrel64.dll"_s;
const HV::String preparer_platform::k_plugin_file_name_32 = "sabrel32.dll"_s;
