// Which process is which: this process's identity, and whether the process an identity names still runs.
#include "hv_libs/core/hv_process_identity.h"

#include <utility>

namespace HV {

Outcome<ProcessIdentity> ThisProcessIdentity() {
    ProcessIdentity identity;
    identity.id = platform::CurrentProcessId();
    HV_TRY(auto start, platform::ProcessStart(identity.id, GeneralPurposeAllocator::Instance()));
    identity.start = std::move(start);
    return identity;
}

bool ProcessIsRunning(const ProcessIdentity& identity) {
    ScratchScope scratch;
    auto const start = platform::ProcessStart(identity.id, scratch.Allocator());
    if (start.HasError()) return !(start.Error() == HVErrorType::DoesNotExist);
    return String(start.Value()) == String(identity.start);
}

} // namespace HV
