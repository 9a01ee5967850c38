// Threads on Linux: names as the system shows them, stack sizes, a real failure to create a thread, the
// os-release name and xdg-open.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_threading.h"
#include "hv_libs/core/hv_time.h"
#include "tests/support/test_helpers.h"

using namespace HV;
using HV::test::CountingAllocator;

namespace {

std::string ThreadName(void* handle) {
    char name[16] = {};
    pthread_getname_np((pthread_t)handle, name, sizeof(name));
    return name;
}

std::string CurrentThreadName() { return ThreadName((void*)pthread_self()); }

void RunOnThread(Function<void()>&& function, String name = {}, ThreadOptions options = {}) {
    Thread thread;
    thread.Start(std::move(function), name, options);
    thread.Join();
}

s64 MillisecondsSince(s64 start_microseconds) { return (MonotonicMicroseconds() - start_microseconds) / 1000; }

constexpr u32 k_huge_stack = 0xF0000000u;

// Limits the address space to what the process uses now plus 256 MiB: room for ordinary allocations, none for
// a stack of k_huge_stack bytes, so a real pthread_create fails.
void LeaveNoRoomForAHugeStack() {
    std::ifstream status("/proc/self/status");
    std::string line;
    u64 virtual_kib = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) virtual_kib = std::stoull(line.substr(7));
    rlimit limit {(virtual_kib << 10) + (256u << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
}

} // namespace

// The name is in place for the thread's own function and, as soon as Start returns, for anyone looking at the
// thread from outside (a debugger, `ps`, a test reading it through the handle). A thread that only named
// itself would leave a moment after Start when it is still unnamed: the rounds make that moment show.
TEST(Thread, IsNamedBeforeItsFunctionRunsAndBeforeStartReturnsCuttingLongNamesAtACharacterBoundary) {
    struct Case {
        std::string name;
        std::string expected;
    };
    Case const cases[] = {
        {"Worker", "Worker"},
        {"FifteenBytes---", "FifteenBytes---"},
        {"SixteenBytesLong", "SixteenBytesLon"},
        {"WindowsShellExecute", "WindowsShellExe"},
        {"\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85", // eight two-byte letters
         "\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85"},
        {"abcdefghijklm\xE2\x82\xAC", "abcdefghijklm"}, // a three-byte sign across the limit
        {"", CurrentThreadName()},                      // unnamed: keeps the name it inherited
    };
    constexpr int k_rounds = 20;
    for (int round = 0; round < k_rounds && !HasFailure(); ++round) {
        for (auto const& c : cases) {
            std::string seen_inside;
            Semaphore looked;
            Thread thread;
            // The thread waits until it has been looked at: a thread that has ended has no name to read.
            thread.Start(
                [&] {
                    seen_inside = CurrentThreadName();
                    looked.Wait();
                },
                String {c.name.data(), c.name.size()});
            std::string const seen_outside = ThreadName(thread.m_handle);
            looked.Signal();
            thread.Join();
            EXPECT_EQ(seen_inside, c.expected) << "name \"" << c.name << "\", seen by the thread itself";
            EXPECT_EQ(seen_outside, c.expected) << "name \"" << c.name << "\", seen once Start returned";
        }
    }
}

TEST(Thread, GetsTheStackSizeAskedFor) {
    struct Case {
        u32 stack_size;
    };
    Case const cases[] = {{1 << 20}, {1}}; // 1: below the system minimum, rounded up
    for (auto const& c : cases) {
        u64 stack_size = 0;
        RunOnThread(
            [&] {
                pthread_attr_t attributes;
                pthread_getattr_np(pthread_self(), &attributes);
                size_t size = 0;
                pthread_attr_getstacksize(&attributes, &size);
                pthread_attr_destroy(&attributes);
                stack_size = size;
            },
            "Options"_s, ThreadOptions {c.stack_size, false, 0});
        EXPECT_GE(stack_size, c.stack_size);
        EXPECT_LT(stack_size, 8u << 20) << "the platform default was used";
    }
}

// A real pthread_create failure: the address-space limit leaves no room for the requested stack.
TEST(ThreadDeathTest, FailingToCreateAThreadIsAnAssertionFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto start_without_room = [] {
        LeaveNoRoomForAHugeStack();
        try {
            Thread thread;
            thread.Start([] {}, "NoRoom"_s, ThreadOptions {k_huge_stack, false, 0});
            thread.Join();
        } catch (...) {
            std::_Exit(7);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(start_without_room(), testing::ExitedWithCode(7),
                "\\[ASSERTION FAILED\\]: m_handle != nullptr,  \"Failed to create a thread\".*"
                "in \"hv_libs/core/hv_threading\\.cpp\".*function \"Start\"");
}

// ---------------------------------------------------------------------------------------------------------
// System services

TEST(OperatingSystemName, IsThePrettyNameTheShellSeesInOsRelease) {
    std::string expected;
    if (FILE* shell = popen("sh -c '. /etc/os-release 2>/dev/null || . /usr/lib/os-release; printf %s \"$PRETTY_NAME\"'", "r")) {
        char buffer[256];
        while (size_t n = fread(buffer, 1, sizeof(buffer), shell))
            expected.append(buffer, n);
        pclose(shell);
    }
    if (expected.empty()) expected = "Linux";

    CountingAllocator allocator;
    {
        DefaultAllocatorScope scope(allocator);
        DynamicString name = OperatingSystemName();
        EXPECT_EQ(name.allocator, &allocator);
        EXPECT_EQ(std::string(name.data, name.size), expected);
    }
    EXPECT_EQ(allocator.live_blocks, 0);
}

// A stand-in xdg-open first in PATH records each call (argument count, then the argument) in a file of its
// own. Shell syntax in a target must arrive as plain text: the target never passes through a shell. While the
// file "hold" exists the stand-in stays running (ten seconds at most), then leaves "held-call-ended".
class WindowsShellExecuteTest : public testing::Test {
  protected:
    void SetUp() override {
        folder = HV::test::TestHomeFolder() + "/shell-execute";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder + "/bin");
        std::filesystem::create_directories(folder + "/calls");
        std::string const script = folder + "/bin/xdg-open";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "f=$(mktemp '" << folder << "/calls/call.XXXXXX')\n"
                              << "printf '%s\\n%s' \"$#\" \"$1\" > \"$f\"\n"
                              << "if [ -e '" << folder << "/hold' ]; then\n"
                              << "  n=0\n"
                              << "  while [ -e '" << folder << "/hold' ] && [ $n -lt 1000 ]; do\n"
                              << "    sleep 0.01; n=$((n + 1))\n"
                              << "  done\n"
                              << "  touch '" << folder << "/held-call-ended'\n"
                              << "fi\n"
                              << "if [ -e '" << folder << "/exit-code' ]; then exit \"$(cat '" << folder
                              << "/exit-code')\"; fi\n";
        chmod(script.c_str(), 0755);
        old_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (folder + "/bin:" + old_path).c_str(), 1);
    }
    // The shell threads read PATH when they start the program, so they end before it is put back.
    void TearDown() override {
        std::filesystem::remove(folder + "/hold");
        EXPECT_TRUE(WaitForShellThreadsToEnd());
        setenv("PATH", old_path.c_str(), 1);
    }

    std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        for (auto const& entry : std::filesystem::directory_iterator(folder + "/calls")) {
            std::ifstream file(entry.path());
            std::stringstream text;
            text << file.rdbuf();
            calls.push_back(text.str());
        }
        std::sort(calls.begin(), calls.end());
        return calls;
    }

    // Waits for `count` recorded calls, then a little longer to see that no others follow.
    std::vector<std::string> WaitForCalls(size_t count) {
        s64 const start = MonotonicMicroseconds();
        while (Calls().size() < count && MillisecondsSince(start) < 10'000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Calls();
    }

    // A shell thread carries its (shortened) name from the moment WindowsShellExecute returns, so once no
    // thread of the process has that name, every one started so far has ended.
    static bool ShellThreadsRunning() {
        std::error_code error;
        for (auto const& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "WindowsShellExe") return true;
        }
        return false;
    }
    static bool WaitForShellThreadsToEnd() {
        s64 const start = MonotonicMicroseconds();
        while (ShellThreadsRunning()) {
            if (MillisecondsSince(start) > 10'000) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // A death-test child ends with _Exit, which skips the removal of the program's temporary home folder.
    [[noreturn]] static void EndChild(int exit_code) {
        std::error_code ignored;
        std::filesystem::remove_all(HV::test::TestHomeFolder(), ignored);
        std::_Exit(exit_code);
    }

    std::string folder;
    std::string old_path;
};

TEST_F(WindowsShellExecuteTest, HandsTheTargetUnchangedToXdgOpen) {
    std::string const targets[] = {
        "https://www.example.com/knowledge-base",
        "https://www.example.com/a b?q=\"quoted\"&r='single'; touch " + folder + "/injected $(touch " + folder +
            "/substituted) `true` | cat > " + folder + "/redirected",
        "/home/someone/Sample Libraries/Str\xC3\xA5ke (2)",
    };
    std::vector<std::string> expected;
    for (auto const& target : targets) {
        WindowsShellExecute(String {target.data(), target.size()});
        expected.push_back("1\n" + target);
    }
    std::sort(expected.begin(), expected.end());

    EXPECT_EQ(WaitForCalls(expected.size()), expected);
    for (const char* stray : {"/injected", "/substituted", "/redirected"})
        EXPECT_FALSE(std::filesystem::exists(folder + stray)) << stray;
}

// The program runs on for as long as it likes (a browser may never end); the caller is the window's thread.
TEST_F(WindowsShellExecuteTest, ReturnsWhileTheProgramIsStillRunning) {
    std::ofstream(folder + "/hold").close();
    WindowsShellExecute("https://www.example.com/held"_s);
    EXPECT_FALSE(std::filesystem::exists(folder + "/held-call-ended"));
    EXPECT_EQ(WaitForCalls(1), std::vector<std::string> {"1\nhttps://www.example.com/held"});
}

// Each call runs in a child process where no thread can be created, so a thread started for the text is an
// assertion failure there (exit code 7); a valid text shows that the probe sees one.
TEST_F(WindowsShellExecuteTest, InvalidUtf8StartsNoThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        std::string target;
        int exit_code;
        const char* standard_error;
    };
    Case const cases[] = {
        {"cut-off sequence", "https://www.example.com/\xC3", 0, "^$"},
        {"overlong '/'", "https://www.example.com/\xC0\xAF", 0, "^$"},
        {"encoded surrogate", "https://www.example.com/\xED\xA0\x80", 0, "^$"},
        {"not a lead byte", "\xFF", 0, "^$"},
        {"valid", "https://www.example.com/", 7, "Failed to create a thread"},
    };
    for (auto const& c : cases) {
        auto open_where_no_thread_can_start = [&c] {
            // Threads started with default options get a stack that the address space has no room for.
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, k_huge_stack);
            pthread_setattr_default_np(&attributes);
            pthread_attr_destroy(&attributes);
            LeaveNoRoomForAHugeStack();
            int exit_code = 0;
            try {
                WindowsShellExecute(String {c.target.data(), c.target.size()});
            } catch (...) {
                exit_code = 7;
            }
            EndChild(exit_code);
        };
        EXPECT_EXIT(open_where_no_thread_can_start(), testing::ExitedWithCode(c.exit_code), c.standard_error)
            << c.what;
    }
}

// The caller hears when no program could be started for the target, on the shell thread, with the reason: xdg-open
// missing, or ending with one of its failure codes (3: no program for the target, 4: the program failed).
TEST_F(WindowsShellExecuteTest, TellsTheCallerWhenNoProgramCouldBeStarted) {
    struct Case {
        const char* what;
        bool without_xdg_open;
        const char* exit_code;
        // The reason given; none when the caller hears nothing.
        std::optional<ErrorCode> failure;
    };
    Case const cases[] = {
        {"xdg-open opens it", false, nullptr, std::nullopt},
        {"xdg-open missing", true, nullptr, ErrorCode(HVErrorType::DoesNotExist, nullptr)},
        {"no program for the target", false, "3", ErrorCode(HVErrorType::ProgramFailed, nullptr)},
        {"the program failed", false, "4", ErrorCode(HVErrorType::ProgramFailed, nullptr)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder + "/exit-code");
        if (c.exit_code) std::ofstream(folder + "/exit-code") << c.exit_code;
        std::string const path = getenv("PATH");
        if (c.without_xdg_open) setenv("PATH", (folder + "/empty").c_str(), 1);
        std::mutex mutex;
        std::vector<ErrorCode> failures;
        WindowsShellExecute("https://www.example.com/help"_s, [&mutex, &failures](ErrorCode error) {
            std::lock_guard const lock(mutex);
            failures.push_back(error);
        });
        EXPECT_TRUE(WaitForShellThreadsToEnd());
        setenv("PATH", path.c_str(), 1);
        std::lock_guard const lock(mutex);
        ASSERT_EQ(failures.size(), c.failure ? 1u : 0u);
        if (c.failure) {
            EXPECT_EQ(failures[0], *c.failure) << test::ErrorText(failures[0]);
        }
    }
    std::filesystem::remove(folder + "/exit-code");
}

// Failing to open is silent: nothing logged (a logger here writes to standard error), no shell complaining
// that the program is missing, no child process left behind, and the thread ends.
TEST_F(WindowsShellExecuteTest, AMissingXdgOpenIsSilentAndLeavesNothingBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto open_without_xdg_open = [this] {
        AddLogger(MakeShared<DebugOutputLogger>());
        setenv("PATH", (folder + "/empty").c_str(), 1);
        WindowsShellExecute("https://www.example.com/"_s);
        if (!WaitForShellThreadsToEnd()) EndChild(3);
        bool const child_left = waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD;
        EndChild(child_left ? 4 : 0);
    };
    EXPECT_EXIT(open_without_xdg_open(), testing::ExitedWithCode(0), "^$");
}
