// The device number: a fixed combination of the machine's characteristics, the same at every call.
#include <gtest/gtest.h>

#include <string>

#include "installer/device_number.h"
#include "tests/support/test_files.h"

using namespace HV;
using HV::test::S;

namespace {

DeviceCharacteristics Characteristics(const std::string& identity, u32 processors, u32 page_size,
                                      const std::string& host) {
    return {DynamicString(S(identity)), processors, page_size, DynamicString(S(host))};
}

TEST(DeviceNumber, CombinesTheCharacteristicsByFnv1a) {
    // Worked out apart from this code (FNV-1a 32-bit over each text's little-endian length and bytes and each
    // number's four little-endian bytes): a changed hash would give every user a new device number.
    EXPECT_EQ(CombineDeviceCharacteristics(Characteristics("0123456789abcdef0123456789abcdef", 8, 4096, "studio")),
              2282887681u);
    EXPECT_EQ(CombineDeviceCharacteristics(Characteristics("", 0, 0, "")), 1768495365u);
}

TEST(DeviceNumber, EachCharacteristicChangesTheNumber) {
    u32 const base = CombineDeviceCharacteristics(Characteristics("machine", 8, 4096, "studio"));
    DeviceCharacteristics const others[] = {
        Characteristics("machinf", 8, 4096, "studio"),
        Characteristics("machine", 16, 4096, "studio"),
        Characteristics("machine", 8, 16384, "studio"),
        Characteristics("machine", 8, 4096, "studio2"),
        // The same bytes split differently between the texts are another machine.
        Characteristics("machin", 8, 4096, "estudio"),
        Characteristics("studio", 8, 4096, "machine"),
    };
    for (auto const& other : others)
        EXPECT_NE(CombineDeviceCharacteristics(other), base)
            << std::string(other.identity.data, other.identity.size) << " " << other.processor_count << " "
            << other.page_size << " " << std::string(other.host_name.data, other.host_name.size);
}

TEST(DeviceNumber, IsTheSameAtEveryCallAndComesFromThisMachine) {
    auto const characteristics = ReadDeviceCharacteristics(GeneralPurposeAllocator::Instance());
    EXPECT_FALSE(characteristics.identity.Empty());
    EXPECT_FALSE(characteristics.host_name.Empty());
    EXPECT_GT(characteristics.processor_count, 0u);
    EXPECT_GT(characteristics.page_size, 0u);

    u32 const first = DeviceNumber();
    EXPECT_EQ(first, CombineDeviceCharacteristics(characteristics));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(DeviceNumber(), first);
}

} // namespace
