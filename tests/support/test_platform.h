// Operating-system helpers for tests that need what a root test run cannot otherwise produce.
#pragma once

#include <string>

#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_function.h"
#include "hv_libs/core/hv_outcome.h"

namespace HV::test {

struct UnprivilegedResult {
    // False when the child could not become the unprivileged user; the test cannot then mean anything.
    bool ran = false;
    bool failed = false;
    ErrorCode error {};
};

// Runs `operation` in a child process whose user and group are "nobody" (65534), so that permission checks
// apply even when the tests run as root, and returns what it gave. Error categories and context texts are
// constants at the same addresses in the child, so the returned code can be compared as usual.
UnprivilegedResult RunAsUnprivilegedUser(Function<Outcome<void>()> operation);

// Whether both existing paths live on the same file system.
bool OnSameFileSystem(const std::string& a, const std::string& b);

} // namespace HV::test
