// The part of the operating-system helpers for tests that is the same on every platform.
#include "tests/support/test_platform.h"

#include <cstdio>
#include <cstdlib>

namespace HV::test::detail {

void EndChildProcess(Function<void()>& action) {
    int code = 0;
    try {
        action();
    } catch (...) {
        code = 99;
    }
    // The output the action wrote reaches its files before the process ends without any clean-up of its own.
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace HV::test::detail
