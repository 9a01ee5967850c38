// Requests from outside the window: stopping the installation for the end of the process.
#include "installer/outside_requests.h"

#include <chrono>
#include <thread>

#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_time.h"
#include "installer/installer.h"

using namespace HV;

namespace {

// How often the wait looks at the run's state: a fraction of the run's own 50 ms cancel checks.
constexpr auto k_state_poll = std::chrono::milliseconds(10);

bool IsRunning(const Installer& installer) {
    return installer.state.load(std::memory_order_acquire) == WorkerState::Running;
}

} // namespace

bool StopInstallation(Installer& installer, u32 limit_ms) {
    if (!IsRunning(installer)) return true;
    Log("The installation stops as Cancel stops it"_s, LogLevel::Info);
    installer.cancel.store(true, std::memory_order_relaxed);
    s64 const started = MonotonicTicks();
    s64 const limit_ticks = (s64)limit_ms * MonotonicTicksPerSecond() / 1000;
    while (IsRunning(installer) && MonotonicTicks() - started < limit_ticks)
        std::this_thread::sleep_for(k_state_poll);
    if (!IsRunning(installer)) return true;
    Log(Format("The installation did not stop within {} s; the process ends while it runs"_s, limit_ms / 1000).Items(),
        LogLevel::Warning);
    return false;
}
