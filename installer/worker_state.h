// How far a worker thread has got, as the window reads it.
#pragma once

#include "hv_libs/core/hv_base.h"

enum class WorkerState : HV::u32 {
    // Not started since the window was created.
    Idle = 0,
    Running = 1,
    // Ended with at least one message in the error list.
    Failed = 2,
    Succeeded = 3,
};

// The window id of the bare update event a worker posts to the wizard after every change.
constexpr int k_worker_update_event_id = 6000;

class InstallerWizard;

// Whom a worker tells that its record changed. In the program it is NotifyWindow with the wizard; a test or a
// benchmark without a window gives a function of its own. Called from the worker's threads and the scheduler's.
struct WorkerListener {
    void (*notify)(InstallerWizard* wizard) = nullptr;
    InstallerWizard* wizard = nullptr;

    void operator()() const { notify(wizard); }
};
