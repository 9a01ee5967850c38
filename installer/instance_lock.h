// One installer at a time for an account: two installers side by side would download into, unpack into and record
// in the same folders. The lock is one the system releases when the process dies however it dies, so a killed
// installer never leaves it stale. It is the account's the installer runs as: on Windows, where the installer runs
// elevated, the administrator account it was elevated to.
#pragma once

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_outcome.h"

enum class InstanceLock : HV::u8 {
    Taken = 0,
    // Another installer of this account runs: it holds the lock.
    HeldByAnother = 1,
};

// ---------------------------------------------------------------------------------------------------------
// Implemented once, without the window (instance_lock.cpp)

// The lock's file: "sabrel_installer.lock" in "Halvorn" below the account's local data folder (made when missing):
// $XDG_DATA_HOME/Halvorn on Linux, %LOCALAPPDATA%\Halvorn on Windows.
HV::Outcome<HV::DynamicString> InstanceLockPath();
// Takes the lock for the rest of the process. A lock that cannot be had for any other reason than another
// installer (no folder can be made for it) is logged and counts as taken: better a second installer now and then
// than none.
InstanceLock TakeInstanceLock();
// Asks the installer that holds the lock to bring its window to the front. False when there was none to ask.
bool AskRunningInstallerToComeForward();
// Gives the lock back before the process ends, so that its very last steps do not find the lock's own file in a
// folder they tidy up. Nothing when this process does not hold it.
void ReleaseInstanceLock();

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (instance_lock_posix.cpp, instance_lock_windows.cpp)

namespace instance_lock_platform {
// The exit code of an installer that ends because another one runs: 75 (EX_TEMPFAIL, "try again later") on Linux,
// 1618 (ERROR_INSTALL_ALREADY_RUNNING, what deployment tools expect of an installer) on Windows.
extern const int k_already_running_exit_code;
// Opens `path` and locks it, for as long as the process lives or until Unlock: true when locked, false when another
// process holds it. Linux: a POSIX record lock (fcntl), which the kernel drops with the process and which a forked
// child does not inherit; the file stays. Windows: the file opened without sharing, deleted when the process ends.
HV::Outcome<bool> Lock(HV::String path);
void Unlock();
// Asks the process holding the lock on `path` to bring its window to the front. Linux: the lock's holder, as the
// kernel names it, is sent SIGUSR1, which outside_requests_posix.cpp turns into a request to come forward. Windows:
// this process, started by the user and so allowed to, brings the wizard's window to the foreground itself.
bool AskHolderToComeForward(HV::String path);
} // namespace instance_lock_platform
