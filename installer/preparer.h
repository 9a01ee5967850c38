// The preparer: on a thread of its own it sends the sign-in request to the download-link server, fills the
// component list from the answer, finds and creates an install folder per kind and decides what is installed
// already. Its record lives in the window: what the user submitted on "Access your files" and how far the
// preparer thread has got.
#pragma once

#include <atomic>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_web.h"
#include "installer/ready_page_notes.h"
#include "installer/worker_state.h"

class InstallerWizard;

struct Preparer {
    // The download ticket as UTF-8; empty when the account option was used.
    HV::DynamicString ticket;
    // Present only for the account option. Its texts view the process-wide account texts, which live until
    // the process ends.
    HV::Optional<HV::BasicAuth> basic_auth;
    // Written by the preparer and request threads, read by the window's update handler.
    std::atomic<WorkerState> state {WorkerState::Idle};
    // The presets folder the plug-in looks in when the list holds presets, set by the preparer thread before it
    // succeeds; page 3 warns when presets go elsewhere while this one holds some.
    RecordedPresetsFolder recorded_presets;

    // Main thread. Unless the preparer is running already: empties the error list and the component list and
    // starts the detached "Preparer thread", which tells `wizard` of every change through NotifyWindow (every
    // 50 ms while it runs, and once after it has set its final state).
    void Start(InstallerWizard& wizard);
};

// Ends a run as failed: a copy of `message` (when not empty) goes to the error list, `state` becomes Failed
// (after the message, so whoever sees the final state finds it), then one update is posted to `wizard`.
void PreparerFail(Preparer& preparer, InstallerWizard& wizard, HV::String message);

// ---------------------------------------------------------------------------------------------------------
// Implemented once, without the window (preparer.cpp)

// Whom the preparer tells that its record changed.
using PreparerListener = WorkerListener;

// Preparer::Start and PreparerFail with the listener given. `component` names, in the log, the component the
// failure belongs to; empty when it is not one component's.
void StartPreparer(Preparer& preparer, PreparerListener listener);
void PreparerFail(Preparer& preparer, PreparerListener listener, HV::String message, HV::String component = {});

// After the user chose another install folder for `kind` on page 3: each component of that kind is judged again in
// that folder, against the configuration read at sign-in, and one whose status changed is ticked as sign-in ticks
// it. Main thread, while no worker runs. Whether any status changed.
bool RestateStatuses(ComponentKind kind);

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (preparer_posix.cpp, preparer_windows.cpp)

namespace preparer_platform {
// The plug-in's file names, which the proposed VST2 folder is scored by: "sabrel64.so" and "sabrel32.so" on
// Linux, "sabrel64.dll" and "sabrel32.dll" on Windows.
extern const HV::String k_plugin_file_name_64;
extern const HV::String k_plugin_file_name_32;
} // namespace preparer_platform
