// Operating-system helpers for tests on POSIX: child processes (one without privileges), captured standard
// output and error, file-system identity.
#include "tests/support/test_platform.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

#include "hv_libs/core/hv_scope_guard.h"

namespace HV::test {

namespace {

// RunAsUser passes this one number to both setgid and setuid, so the child gets it as user and as
// group.
constexpr uid_t k_nobody = 65534;

// A single read may return fewer bytes than asked for, so this loops until all have arrived. It
// returns false on end of file (0) or an error (-1) first: a child that exits without writing
// gives false at once.
bool ReadExactly(int fd, void* data, size_t size) {
    auto* bytes = (char*)data;
    while (size) {
        ssize_t const got = read(fd, bytes, size);
        if (got <= 0) return false;
        bytes += got;
        size -= (size_t)got;
    }
    return true;
}

// Everything is flushed first so that text buffered earlier does not land in the capture. dup
// keeps the original descriptor and dup2 points the descriptor at the temporary file. The deferred
// block flushes again and restores the descriptor even when the action throws.
std::string CaptureDescriptor(int descriptor, Function<void()> action) {
    std::fflush(nullptr);
    std::FILE* capture = std::tmpfile();
    if (!capture) return {};
    int const saved = dup(descriptor);
    dup2(fileno(capture), descriptor);
    {
        HV_DEFER {
            std::fflush(nullptr);
            dup2(saved, descriptor);
            close(saved);
        };
        action();
    }
    std::string text;
    // After the action's writes the file position is at the end, so it must go back to the start
    // before reading.
    std::rewind(capture);
    char buffer[4096];
    while (size_t const n = std::fread(buffer, 1, sizeof(buffer), capture))
        text.append(buffer, n);
    std::fclose(capture);
    return text;
}

} // namespace

// Buffered output is flushed before fork; otherwise the child would inherit the buffers and write
// the same text a second time. The child never returns from EndChildProcess.
int RunInChildProcess(Function<void()> action) {
    std::fflush(nullptr);
    pid_t const child = fork();
    if (child < 0) return -1;
    if (child == 0) detail::EndChildProcess(action);
    int status = 0;
    // A child ended by a signal, or a failed wait, gives -1; otherwise the result is the exit
    // status, 0 to 255.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string CaptureStandardOutput(Function<void()> action) {
    return CaptureDescriptor(STDOUT_FILENO, std::move(action));
}

std::string CaptureStandardError(Function<void()> action) {
    return CaptureDescriptor(STDERR_FILENO, std::move(action));
}

namespace {

// The result travels as raw bytes through a pipe. This works because the forked child shares the
// parent's memory layout, so an error's category pointers mean the same in both processes.
UnprivilegedResult RunAsUser(uid_t user, Function<Outcome<void>()> operation) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t const child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (child == 0) {
        close(fds[0]);
        UnprivilegedResult result;
        // The order matters: supplementary groups and the group must be dropped while still root,
        // because after setuid the process may no longer change them. geteuid confirms that the
        // switch took effect.
        if (setgroups(0, nullptr) == 0 && setgid((gid_t)user) == 0 && setuid(user) == 0 && geteuid() == user) {
            result.ran = true;
            auto outcome = operation();
            result.failed = outcome.HasError();
            if (result.failed) result.error = outcome.Error();
        }
        // If the write is short, the child exits with 1 and the parent's ReadExactly fails.
        ssize_t const written = write(fds[1], &result, sizeof(result));
        _exit(written == (ssize_t)sizeof(result) ? 0 : 1);
    }
    close(fds[1]);
    UnprivilegedResult result;
    // If nothing complete arrived, the result is reset so that ran reads false.
    if (!ReadExactly(fds[0], &result, sizeof(result))) result = {};
    close(fds[0]);
    int status = 0;
    // Waiting reaps the child so that no zombie process is left behind.
    waitpid(child, &status, 0);
    return result;
}

} // namespace

bool CanRunAsAnotherUser() { return true; }

UnprivilegedResult RunAsUnprivilegedUser(Function<Outcome<void>()> operation) {
    return RunAsUser(k_nobody, std::move(operation));
}

// Up to 100 numbers are tried, and the first that getpwuid does not know is used. If all 100 are
// known, ran is false.
UnprivilegedResult RunAsUserWithoutAccount(Function<Outcome<void>()> operation) {
    // Far above the ranges that systems hand out to people and services.
    for (uid_t user = 3000000000u; user < 3000000100u; ++user)
        if (!getpwuid(user)) return RunAsUser(user, std::move(operation));
    return {};
}

std::string AccountHomeFolder() {
    struct passwd const* const entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string CaptureDebugOutput(Function<void()> action) { return CaptureStandardError(std::move(action)); }

bool DebugOutputIsNarrowedToAnsi() { return false; }

bool ResetDiscardsUnreadData() { return false; }

bool MakeLink(const std::string& target, const std::string& link, bool) {
    return symlink(target.c_str(), link.c_str()) == 0;
}

void SetLastWriteTime(const std::string& path, s64 milliseconds_since_1970) {
    // Seconds rounded down, so that the nanoseconds are never negative.
    s64 seconds = milliseconds_since_1970 / 1000;
    s64 milliseconds = milliseconds_since_1970 % 1000;
    // The remainder keeps the sign of the dividend. For example, -1500 ms gives seconds -1 and
    // milliseconds -500, which this turns into -2 s and 500 ms.
    if (milliseconds < 0) {
        --seconds;
        milliseconds += 1000;
    }
    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    timespec const times[2] = {{0, UTIME_OMIT}, {(time_t)seconds, (long)(milliseconds * 1'000'000)}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
}

bool OnSameFileSystem(const std::string& a, const std::string& b) {
    struct stat first, second;
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev;
}

bool ThreadNamedRuns(const std::string& name) {
    // A thread's comm holds at most 15 characters, so the wanted name is cut the same way before
    // comparing.
    std::string const shown = name.substr(0, 15);
    std::error_code error;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == shown) return true;
    }
    return false;
}

std::string ThreadName(void* thread_handle) {
    // 16 bytes hold the longest Linux thread name (15) plus its terminator.
    char name[16] = {};
    if (pthread_getname_np((pthread_t)thread_handle, name, sizeof(name)) != 0) return {};
    return name;
}

s64 ThreadCpuMicroseconds(void* thread_handle) {
    clockid_t clock;
    if (pthread_getcpuclockid((pthread_t)thread_handle, &clock) != 0) return -1;
    timespec time {};
    clock_gettime(clock, &time);
    // Seconds become microseconds, and nanoseconds are divided down; for example, 2 s and 3500 ns
    // give 2000003.
    return (s64)time.tv_sec * 1'000'000 + time.tv_nsec / 1000;
}

std::string MakeTemporaryFolder(const std::string& prefix, const std::string& parent) {
    std::string pattern = (parent.empty() ? std::string("/tmp") : parent) + "/" + prefix + "XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX inside pattern's own buffer, so on success pattern is
    // the new folder's path.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

std::function<void()> MakeFolderReadOnly(const std::string& path) {
    // An ordinary user is held back by permission bits alone. Root ignores them, so root gets a
    // read-only bind mount instead: the bind must exist first, then a remount makes it read-only.
    if (geteuid() != 0) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        return [path] { std::filesystem::permissions(path, std::filesystem::perms::owner_all); };
    }
    EXPECT_EQ(mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    return [path] { EXPECT_EQ(umount(path.c_str()), 0) << std::strerror(errno); };
}

SmallVolume::SmallVolume(const std::string& path, u64 bytes) : m_mount_point(path) {
    std::string const options = "size=" + std::to_string(bytes);
    // A memory file system is tried first; only it has all of its size free while empty.
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted = wholly_free = true;
        return;
    }
    std::string const refusal = std::strerror(errno);
    // Where a memory file system is refused, one in an image file may still be mounted. The image lives in the
    // system's temporary folder, apart from the files the test looks at.
    char image[] = "/tmp/hv-small-volume-XXXXXX";
    // mkstemp reserves a unique name by creating the file. It is closed at once so that truncate
    // can size it and mkfs.ext2 can format it.
    int const image_file = mkstemp(image);
    if (image_file >= 0) close(image_file);
    m_image = image;
    std::string const command = "{ truncate -s " + std::to_string(bytes) + " '" + m_image + "' && mkfs.ext2 -q -F '" +
                                m_image + "' && mount -o loop '" + m_image + "' '" + path + "'; } >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
        mounted = true;
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(m_image, ignored);
    // why_not is set only when both the memory file system and the image were refused, and mounted
    // stays false.
    why_not = "cannot mount a volume on " + path + " (a tmpfs: " + refusal + "; a loop-mounted image: refused too)";
}

SmallVolume::~SmallVolume() {
    // Only a volume that was mounted is unmounted, and the image file, if there is one, is removed
    // after the unmount.
    if (!mounted) return;
    EXPECT_EQ(umount(m_mount_point.c_str()), 0) << "umount " << m_mount_point << ": " << std::strerror(errno);
    std::error_code ignored;
    if (!m_image.empty()) std::filesystem::remove(m_image, ignored);
}

void RedirectUserFolders(const std::string& home) {
    auto set = [](const char* name, const std::string& value) {
        // Each folder is created before its variable points at it, so a program that expects these
        // folders to exist finds them.
        std::filesystem::create_directories(value);
        SetEnvironment(name, value);
    };
    set("HOME", home);
    set("XDG_DATA_HOME", home + "/.local/share");
    set("XDG_CONFIG_HOME", home + "/.config");
    set("XDG_CACHE_HOME", home + "/.cache");
    set("XDG_STATE_HOME", home + "/.local/state");
    set("XDG_RUNTIME_DIR", home + "/.run");
    // These variables are removed so that values from the outer environment cannot lead outside
    // the test home.
    for (auto const* name : {"XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
        SetEnvironment(name, std::nullopt);
}

} // namespace HV::test
