// Assertion failures: one report, then an exception that nothing in the system catches.
#include "hv_libs/core/hv_assert.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_never_destroyed.h"
#include "hv_libs/core/hv_scope_guard.h"

namespace HV {

namespace {

// Held by the first failing thread until its exception unwinds past the report; a second failing thread
// logs its own report and then waits here.
std::recursive_mutex& AssertionLock() {
    static NeverDestroyed<std::recursive_mutex> lock;
    return lock.Get();
}

void AppendDecimal(DynamicString& out, s64 value) {
    char buffer[32];
    int const n = std::snprintf(buffer, sizeof(buffer), "%lld", (long long)value);
    out.AppendSpan(String {buffer, (u64)n});
}

// Set while this thread sends a report to the loggers: an assertion that fails on the way (say, no memory
// for the copy of the logger list) must not report through the same loggers again.
thread_local bool t_reporting = false;

void WriteToStandardError(String report) {
    std::fwrite(report.data, 1, report.size, stderr);
    std::fflush(stderr);
}

// Every registered logger receives the report once. It goes to standard error instead when there is no
// logger yet, or when logging it failed, so that it is never lost.
void ReportAssertion(String report) {
    if (t_reporting) {
        WriteToStandardError(report);
        return;
    }
    t_reporting = true;
    HV_DEFER { t_reporting = false; };
    u64 reached = 0;
    try {
        reached = detail::LogToRegisteredLoggers(report, LogLevel::Error);
    } catch (...) {
        reached = 0;
    }
    if (reached == 0) WriteToStandardError(report);
}

} // namespace

[[noreturn]] void AssertionFailed(const char* expression, SourceLocation location, const char* message) {
    // The report is made from the general-purpose heap: this may be the scratch allocator failing.
    DynamicString report(GeneralPurposeAllocator::Instance());
    Append(report, "[ASSERTION FAILED]: "_s);
    Append(report, FromNullTerminated(expression));
    if (message) {
        Append(report, ",  \""_s);
        Append(report, FromNullTerminated(message));
        Append(report, "\""_s);
    }
    Append(report, "\n  in \""_s);
    Append(report, FromNullTerminated(location.file));
    Append(report, "\", line "_s);
    AppendDecimal(report, location.line);
    Append(report, "\n  function \""_s);
    Append(report, FromNullTerminated(location.function));
    Append(report, "\"\n"_s);

    ReportAssertion(report);

    AssertionLock().lock();
    struct Unlocker {
        ~Unlocker() { AssertionLock().unlock(); }
    } unlocker;
    throw std::runtime_error(std::string(report.data, report.size));
}

} // namespace HV
