// Fixed-width number names and the small macros every unit of the core library uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace HV {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using s8 = int8_t;
using s16 = int16_t;
using s32 = int32_t;
using s64 = int64_t;
using usize = size_t;
using f32 = float;
using f64 = double;

} // namespace HV

#define HV_STRINGIFY_IMPL(x) #x
#define HV_STRINGIFY(x) HV_STRINGIFY_IMPL(x)
#define HV_CONCAT_IMPL(a, b) a##b
#define HV_CONCAT(a, b) HV_CONCAT_IMPL(a, b)
#define HV_UNIQUE_NAME(prefix) HV_CONCAT(prefix, __LINE__)
