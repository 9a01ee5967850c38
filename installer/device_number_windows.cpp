// The machine's characteristics on Windows: the system volume's serial number, the native processor count
// and page size, and the computer name.
#include <windows.h>

#include <cwchar>

#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_string.h"
#include "installer/device_number.h"

using namespace HV;

namespace {

// The serial number of the volume that holds Windows, in decimal; empty when it cannot be read.
DynamicString SystemVolumeSerial(Allocator& allocator) {
    DynamicString result(allocator);
    wchar_t windows_folder[MAX_PATH + 1] = {};
    UINT const length = GetWindowsDirectoryW(windows_folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return result;
    wchar_t volume[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(windows_folder, volume, MAX_PATH + 1)) return result;
    DWORD serial = 0;
    if (!GetVolumeInformationW(volume, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return result;
    AppendFormat(result, "{}"_s, (u64)serial);
    return result;
}

DynamicString ComputerName(Allocator& allocator) {
    DynamicString result(allocator);
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return result;
    // A name that does not convert is left out rather than half kept.
    if (Narrow(result, {(const WideChar*)name, (u64)size}).HasError()) result.Clear();
    return result;
}

} // namespace

DeviceCharacteristics ReadDeviceCharacteristics(Allocator& allocator) {
    // The native information, so that a 32-bit build under WOW64 sees the same machine as a 64-bit one.
    SYSTEM_INFO information {};
    GetNativeSystemInfo(&information);
    return {SystemVolumeSerial(allocator), (u32)information.dwNumberOfProcessors, (u32)information.dwPageSize,
            ComputerName(allocator)};
}
