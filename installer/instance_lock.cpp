// One installer at a time for an account: the lock's place and what happens when it cannot be had.
#include "installer/instance_lock.h"

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_path.h"

using namespace HV;

// The folder comes from the account's local data folder; when it cannot be had, HV_TRY hands the
// error straight back to the caller.
Outcome<DynamicString> InstanceLockPath() {
    HV_TRY(auto folder, KnownDirectory(KnownDirectoryType::LocalAppData, "Halvorn"_s));
    Path::JoinAppend(folder, "sabrel_installer.lock"_s);
    return folder;
}

InstanceLock TakeInstanceLock() {
    auto path = InstanceLockPath();
    // A path that cannot be had becomes the same error as a lock that fails, so both take the one
    // logging branch below.
    Outcome<bool> locked = path.HasError() ? Outcome<bool>(path.Error()) : instance_lock_platform::Lock(path.Value());
    if (locked.HasError()) {
        Log(Format("Cannot take the lock that keeps a second installer from running: {}"_s, locked.Error()).Items(),
            LogLevel::Warning);
        // Counted as taken so that the installer still runs. No lock file is kept in this case, so
        // ReleaseInstanceLock later does nothing.
        return InstanceLock::Taken;
    }
    return locked.Value() ? InstanceLock::Taken : InstanceLock::HeldByAnother;
}

bool AskRunningInstallerToComeForward() {
    auto path = InstanceLockPath();
    // Without a path there is no holder to ask. The Windows implementation ignores the path and
    // looks for the wizard's window by its title instead.
    return !path.HasError() && instance_lock_platform::AskHolderToComeForward(path.Value());
}

void ReleaseInstanceLock() { instance_lock_platform::Unlock(); }
