// The machine's characteristics on Linux: machine id, processor count, page size and host name.
#include "installer/device_number.h"

#include <limits.h>
#include <unistd.h>

#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_string.h"

using namespace HV;

namespace {

// systemd's file first; older systems without systemd have only D-Bus's, which holds the same kind of id.
DynamicString MachineId(Allocator& allocator) {
    for (String const path : {"/etc/machine-id"_s, "/var/lib/dbus/machine-id"_s}) {
        auto content = ReadEntireFile(path, allocator);
        if (!content.HasValue()) continue;
        DynamicString id = std::move(content.Value());
        TrimWhitespace(id);
        if (id.size) return id;
    }
    return DynamicString(allocator);
}

u32 SystemNumber(int name) {
    long const value = sysconf(name);
    return value > 0 ? (u32)value : 0;
}

DynamicString HostName(Allocator& allocator) {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return DynamicString(allocator);
    return DynamicString(FromNullTerminated(name), allocator);
}

} // namespace

DeviceCharacteristics ReadDeviceCharacteristics(Allocator& allocator) {
    // The configured processor count, not the online one: taking a processor offline does not make another
    // machine.
    return {MachineId(allocator), SystemNumber(_SC_NPROCESSORS_CONF), SystemNumber(_SC_PAGESIZE),
            HostName(allocator)};
}
