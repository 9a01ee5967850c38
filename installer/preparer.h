// The preparer's record in the window: what the user submitted on "Access your files" and how far the
// preparer thread has got.
#pragma once

#include <atomic>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_web.h"
#include "installer/worker_state.h"

struct Preparer {
    // The download ticket as UTF-8; empty when the account option was used.
    HV::DynamicString ticket;
    // Present only for the account option. Its texts view the process-wide account texts, which live until
    // the process ends.
    HV::Optional<HV::BasicAuth> basic_auth;
    // Written by the preparer thread, read by the window's update handler.
    std::atomic<WorkerState> state {WorkerState::Idle};
};
