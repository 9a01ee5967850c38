// The installer's lock on Linux: a POSIX record lock on the lock file, whose holder the kernel names.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_posix_path.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "installer/instance_lock.h"

using namespace HV;

namespace {

// The open lock file while this process holds the lock; only the main thread takes and gives it back.
int g_lock_file = -1;

struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

} // namespace

const int instance_lock_platform::k_already_running_exit_code = 75;

Outcome<bool> instance_lock_platform::Lock(String path) {
    ScratchScope scratch;
    HV_TRY(auto native, platform::PosixPath(path, scratch.Allocator()));
    int const file = open(native.data, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("open"));
    // A record lock, not flock: the kernel tells another process who holds it, and a child this process forks (the
    // browser for Help) never holds it. It is dropped when any descriptor of the file closes in this process, so
    // the file is opened nowhere else.
    struct flock lock = WholeFile(F_WRLCK);
    if (fcntl(file, F_SETLK, &lock) == 0) {
        g_lock_file = file;
        return true;
    }
    int const error = errno;
    close(file);
    if (error == EACCES || error == EAGAIN) return false;
    return ErrnoErrorCode(error, HV_ERROR_CONTEXT("fcntl"));
}

void instance_lock_platform::Unlock() {
    if (g_lock_file < 0) return;
    close(g_lock_file);
    g_lock_file = -1;
}

bool instance_lock_platform::AskHolderToComeForward(String path) {
    ScratchScope scratch;
    auto native = platform::PosixPath(path, scratch.Allocator());
    if (native.HasError()) return false;
    int const file = open(native.Value().data, O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    HV_DEFER { close(file); };
    struct flock lock = WholeFile(F_WRLCK);
    if (fcntl(file, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) return false;
    // A holder in another process namespace is named as 0: there is no one this process could signal then.
    if (lock.l_pid <= 0) return false;
    return kill(lock.l_pid, SIGUSR1) == 0;
}
