// Assertions: conditions that are never false in a correct program. A failure is reported and ends the program.
#pragma once

#include "hv_libs/core/hv_base.h"

namespace HV {

struct SourceLocation {
    const char* file;
    s32 line;
    const char* function;
};

// Composes the "[ASSERTION FAILED]" report, sends it once to every registered logger at the error level (to
// standard error when there is none) and raises std::runtime_error.
// `message` may be null.
[[noreturn]] void AssertionFailed(const char* expression, SourceLocation location, const char* message);

} // namespace HV

#define HV_SOURCE_LOCATION() (::HV::SourceLocation {__FILE__, __LINE__, __func__})

#define HV_ASSERT(condition, message)                                                                       \
    do {                                                                                                    \
        if (!(condition)) [[unlikely]]                                                                      \
            ::HV::AssertionFailed(#condition, HV_SOURCE_LOCATION(), message);                               \
    } while (0)

#define HV_ASSERT_NOT_REACHED(message) ::HV::AssertionFailed("assert-not-reached", HV_SOURCE_LOCATION(), message)
