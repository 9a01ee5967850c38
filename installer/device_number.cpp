// The device number: the machine's characteristics hashed into one stable 32-bit value.
#include "installer/device_number.h"

using namespace HV;

namespace {

constexpr u32 k_fnv_offset_basis = 2166136261u;
constexpr u32 k_fnv_prime = 16777619u;

void HashBytes(u32& hash, Span<const u8> bytes) {
    for (u8 const byte : bytes) {
        hash ^= byte;
        hash *= k_fnv_prime;
    }
}

// Little-endian whatever the processor, so the number does not depend on byte order.
void HashNumber(u32& hash, u32 value) {
    u8 const bytes[4] = {(u8)value, (u8)(value >> 8), (u8)(value >> 16), (u8)(value >> 24)};
    HashBytes(hash, {bytes, 4});
}

// The length first, so that moving bytes from one text to the next changes the number.
void HashText(u32& hash, String text) {
    HashNumber(hash, (u32)text.size);
    HashBytes(hash, {(const u8*)text.data, text.size});
}

} // namespace

u32 CombineDeviceCharacteristics(const DeviceCharacteristics& characteristics) {
    u32 hash = k_fnv_offset_basis;
    HashText(hash, characteristics.identity.Items());
    HashNumber(hash, characteristics.processor_count);
    HashNumber(hash, characteristics.page_size);
    HashText(hash, characteristics.host_name.Items());
    return hash;
}

u32 DeviceNumber() {
    ScratchScope scratch;
    return CombineDeviceCharacteristics(ReadDeviceCharacteristics(scratch.Allocator()));
}
