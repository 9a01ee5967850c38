// The device number: an unsigned 32-bit value that identifies this machine to the download-link server. It is
// the same on every run on one unchanged machine and almost always differs between machines.
#pragma once

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"

// What the number is made from. On Windows: the system volume's serial number, the processor count and page
// size of the native system information, and the computer name. On Linux the machine id (systemd's or
// D-Bus's, which is written once when the system is installed) stands for the volume serial and the host name
// for the computer name.
struct DeviceCharacteristics {
    HV::DynamicString identity;
    HV::u32 processor_count = 0;
    HV::u32 page_size = 0;
    HV::DynamicString host_name;
};

// ---------------------------------------------------------------------------------------------------------
// Implemented once (device_number.cpp)

// The characteristics combined by 32-bit FNV-1a, each field delimited so that no two different sets give the
// same bytes. The hash is defined here byte by byte rather than taken from the standard library, whose hash
// values may change with its version and differ between compilers: the server must see one number for one
// machine from every build of the installer. Thirty-two bits is the width the server takes.
HV::u32 CombineDeviceCharacteristics(const DeviceCharacteristics& characteristics);
// This machine's number, read afresh at every call.
HV::u32 DeviceNumber();

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (device_number_posix.cpp, device_number_windows.cpp)

// Never fails: a characteristic that cannot be read is left empty or 0, which keeps the number stable.
DeviceCharacteristics ReadDeviceCharacteristics(HV::Allocator& allocator);
