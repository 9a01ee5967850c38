// Operating-system helpers for tests that need what a root test run cannot otherwise produce.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_function.h"
#include "hv_libs/core/hv_outcome.h"

namespace HV::test {

struct UnprivilegedResult {
    // False when the child could not become the unprivileged user; the test cannot then mean anything.
    bool ran = false;
    bool failed = false;
    ErrorCode error {};
};

// Runs `operation` in a child process whose user and group are "nobody" (65534), so that permission checks
// apply even when the tests run as root, and returns what it gave. Error categories and context texts are
// constants at the same addresses in the child, so the returned code can be compared as usual.
// Whether the two functions below can run anything here (not on Windows, which has no such switch for a child).
bool CanRunAsAnotherUser();
UnprivilegedResult RunAsUnprivilegedUser(Function<Outcome<void>()> operation);
// The same as a user and group that the password database does not know, so that no home folder can be
// found for it.
UnprivilegedResult RunAsUserWithoutAccount(Function<Outcome<void>()> operation);

// The home folder that the password database gives the current user; empty when it gives none.
std::string AccountHomeFolder();

// Runs `action` in a child process (a fork of this one) and returns its exit code, or -1 when it did not
// exit normally. A child whose action returns exits with 0; one whose action throws exits with 99.
int RunInChildProcess(Function<void()> action);

// Runs `action` with standard output (or standard error) sent to a temporary file, and returns what it
// wrote there. The descriptor itself is redirected, so direct writes are captured as well as streams.
std::string CaptureStandardOutput(Function<void()> action);
std::string CaptureStandardError(Function<void()> action);

// Runs `action` and returns what it sent to the debugger's output, as UTF-8. On POSIX that output is standard
// error; on Windows it is caught as the exceptions the system raises for a debugger to read.
std::string CaptureDebugOutput(Function<void()> action);

// Whether the system hands the debugger only narrow text in the ANSI code page, so that characters outside it
// are lost before any debugger sees them (wine's OutputDebugStringW); false on POSIX.
bool DebugOutputIsNarrowedToAnsi();

// Whether a connection reset by the peer throws away what had arrived on it but was not yet read, as Winsock
// does (the answer's head included); POSIX systems hand that over first and report the reset after it.
bool ResetDiscardsUnreadData();

// Makes `link` a symbolic link to `target` (to a folder when `folder` is set). False when the system makes
// none (wine reports success without making one).
bool MakeLink(const std::string& target, const std::string& link, bool folder);
inline constexpr char k_no_links_reason[] = "this system makes no symbolic links";

// Sets the time a file was last written, to the millisecond (before 1970 too).
void SetLastWriteTime(const std::string& path, s64 milliseconds_since_1970);

// Whether both existing paths live on the same file system.
bool OnSameFileSystem(const std::string& a, const std::string& b);

// Whether a thread of this process carries `name` as the system shows it (on Linux cut to 15 bytes), so that a
// test can wait for a detached worker to have ended.
bool ThreadNamedRuns(const std::string& name);

// The name a thread of this process carries as the system shows it (on Linux cut to 15 bytes), by the handle an
// HV::Thread keeps; empty when it has none.
std::string ThreadName(void* thread_handle);

// The processor time a thread of this process has used so far, in microseconds, by the handle an HV::Thread
// keeps.
s64 ThreadCpuMicroseconds(void* thread_handle);

// Makes the existing folder `path` refuse every write, even by an administrator (who writes through
// permissions): a read-only mount of itself there. Returns what makes it writable again; records a test failure
// when it cannot be done.
std::function<void()> MakeFolderReadOnly(const std::string& path);

// A new, empty volume of `bytes` mounted on the existing folder `path` (hiding what it holds) while this lives: a
// memory file system, else a file system in a loop-mounted image file in the system's temporary folder.
// Mounting needs root; under wine it is done on the Unix side. Where it cannot be done, `mounted` is false and
// `why_not` says why, for the test to skip with.
class SmallVolume {
  public:
    SmallVolume(const std::string& path, u64 bytes);
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool mounted = false;
    // Whether all of its size is free while it holds nothing: a memory file system's is, an image's records take
    // some.
    bool wholly_free = false;
    std::string why_not;

  private:
    // Where the system mounted it, and the image file when there is one.
    std::string m_mount_point;
    std::string m_image;
};

// A new, empty folder in `parent` (by default the system's temporary folder) whose name starts with `prefix`;
// empty text when none could be made.
std::string MakeTemporaryFolder(const std::string& prefix, const std::string& parent = {});

// Points every folder through which the program finds the user's folders (HOME and XDG_* on Linux, the known
// folders on Windows) into `home`, an existing folder, so that no test touches the user's own.
void RedirectUserFolders(const std::string& home);

// Sets an environment variable of this process, or removes it when there is no value.
void SetEnvironment(const std::string& name, const std::optional<std::string>& value);

namespace detail {
// In a child process of RunInChildProcess: runs the action and ends the process with its exit code.
[[noreturn]] void EndChildProcess(Function<void()>& action);
} // namespace detail

} // namespace HV::test
