// The installer's record in the window: the cancel request, how far the installer thread has got, and what
// page 4 shows.
#pragma once

#include <atomic>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_spin_lock.h"
#include "installer/worker_state.h"

struct Installer {
    // Set by the window's cancel hook, read by the installer thread.
    std::atomic<bool> cancel {false};
    std::atomic<WorkerState> state {WorkerState::Idle};
    // Percent of the download done, 0 to 100.
    std::atomic<double> progress {0.0};
    // The status line of page 4; read and written only under `status_lock`.
    HV::DynamicString status;
    HV::SpinLock status_lock;
};
