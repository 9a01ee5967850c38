#include <gtest/gtest.h>

#include <string>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_function.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_shared_handle.h"
#include "tests/support/test_helpers.h"

using namespace HV;
using HV::test::CountingAllocator;

TEST(DynamicArray, CapacityGrowsByHalfFromFour) {
    CountingAllocator allocator;
    DynamicArray<int> array(allocator);
    u64 const expected[] = {4, 4, 4, 4, 6, 6, 9, 9, 9, 13};
    for (int i = 0; i < 10; ++i) {
        array.Append(i);
        EXPECT_EQ(array.capacity, expected[i]) << "after " << i + 1 << " appends";
    }
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(array[i], i);
}
