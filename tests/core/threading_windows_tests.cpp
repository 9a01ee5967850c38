// Threads on Windows: names as the system shows them, stack sizes, the version name, COM and ShellExecuteW.
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "hv_libs/core/hv_string.h"
#include "hv_libs/core/hv_threading.h"
#include "hv_libs/core/hv_time.h"
#include "tests/support/test_helpers.h"

using namespace HV;
using HV::test::CountingAllocator;

namespace {

// GetThreadDescription, like its setter, exists only on newer systems (and in wine).
std::string ThreadName(HANDLE thread) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    auto const get = (GetDescription)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
    if (!get) return "<GetThreadDescription missing>";
    PWSTR description = nullptr;
    if (FAILED(get(thread, &description))) return "<GetThreadDescription failed>";
    std::wstring const wide(description);
    LocalFree(description);
    auto narrow = Narrow(WideString {wide.data(), wide.size()});
    return narrow.HasError() ? "<not UTF-16>" : std::string(narrow.Value().data ? narrow.Value().data : "", narrow.Value().size);
}

void RunOnThread(Function<void()>&& function, String name = {}, ThreadOptions options = {}) {
    Thread thread;
    thread.Start(std::move(function), name, options);
    thread.Join();
}

s64 MillisecondsSince(s64 start_microseconds) { return (MonotonicMicroseconds() - start_microseconds) / 1000; }

std::filesystem::path PathFromUtf8(const std::string& text) { return std::u8string(text.begin(), text.end()); }

std::string Utf8(const std::filesystem::path& path) {
    std::u8string const text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

// The whole name, in any script, is in place for the thread's own function and as soon as Start returns.
TEST(Thread, IsNamedBeforeItsFunctionRunsAndBeforeStartReturns) {
    std::string const cases[] = {
        "Worker",
        "WindowsShellExecute",
        "\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85\xC3\x85 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
        "", // unnamed: the system's empty description
    };
    constexpr int k_rounds = 20;
    for (int round = 0; round < k_rounds && !HasFailure(); ++round) {
        for (auto const& name : cases) {
            std::string seen_inside;
            Semaphore looked;
            Thread thread;
            thread.Start(
                [&] {
                    seen_inside = ThreadName(GetCurrentThread());
                    looked.Wait();
                },
                String {name.data(), name.size()});
            std::string const seen_outside = ThreadName((HANDLE)thread.m_handle);
            looked.Signal();
            thread.Join();
            EXPECT_EQ(seen_inside, name) << "seen by the thread itself";
            EXPECT_EQ(seen_outside, name) << "seen once Start returned";
        }
    }
}

// The size asked for is committed; the reservation grows to hold it when the program's default is smaller.
TEST(Thread, GetsTheStackSizeAskedFor) {
    for (u32 const asked : {1u << 20, 16u << 20}) {
        ULONG_PTR low = 0, high = 0;
        RunOnThread([&] { GetCurrentThreadStackLimits(&low, &high); }, "Stack"_s, ThreadOptions {asked, false, 0});
        EXPECT_GE(high - low, asked);
    }
}

TEST(OperatingSystemName, IsAStepOfTheVersionLadderFromTheDefaultAllocator) {
    CountingAllocator allocator;
    {
        DefaultAllocatorScope scope(allocator);
        DynamicString name = OperatingSystemName();
        EXPECT_EQ(name.allocator, &allocator);
        std::string const text(name.data, name.size);
        EXPECT_TRUE(text == "Windows 10" || text == "Windows 8.1" || text == "Windows 8" || text == "Windows 7 SP1" ||
                    text == "Windows 7" || text == "Windows")
            << text;
        // The ladder's answer agrees with the version the kernel reports (which no manifest caps).
        using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
        auto const rtl_get_version = (GetVersion)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
        ASSERT_NE(rtl_get_version, nullptr);
        OSVERSIONINFOW version {};
        version.dwOSVersionInfoSize = sizeof(version);
        rtl_get_version(&version);
        if (version.dwMajorVersion >= 10) {
            EXPECT_EQ(text, "Windows 10");
        }
        if (version.dwMajorVersion == 6 && version.dwMinorVersion == 1) {
            EXPECT_EQ(text.rfind("Windows 7", 0), 0u) << text;
        }
    }
    EXPECT_EQ(allocator.live_blocks, 0);
}

// COM stays initialised on the thread until the object goes; then the thread may choose another model.
TEST(InitialiseCom, ReleasesOnTheSameThreadWhenDestroyed) {
    HRESULT while_held = S_OK, after_release = S_OK;
    bool failed = true;
    RunOnThread([&] {
        {
            auto com = InitialiseCom();
            failed = com.HasError();
            while_held = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            if (SUCCEEDED(while_held)) CoUninitialize();
        }
        after_release = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(after_release)) CoUninitialize();
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(while_held, RPC_E_CHANGED_MODE) << "the apartment model was not in force";
    EXPECT_EQ(after_release, S_OK) << "COM was not released";
}

// The target reaches ShellExecuteW unchanged: a command file whose path has spaces, parentheses and non-ASCII
// letters is opened (run) and leaves a file behind.
class WindowsShellExecuteTest : public testing::Test {
  protected:
    // A folder of each test's own: the command interpreter of an earlier test may still hold its folder.
    void SetUp() override {
        folder = PathFromUtf8(HV::test::TestHomeFolder() + "/shell execute (\xC3\xA5) " +
                              testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        script = folder / "open me.cmd";
        std::ofstream(script) << "@echo opened> \"%~dp0opened.tmp\"\r\n@move \"%~dp0opened.tmp\" \"%~dp0opened.txt\" >nul\r\n";
    }

    // The command file writes its text under another name first, so the text is complete once this name shows.
    std::string WaitForOpenedText() {
        std::filesystem::path const marker = folder / "opened.txt";
        s64 const start = MonotonicMicroseconds();
        while (!std::filesystem::exists(marker) && MillisecondsSince(start) < 20'000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream opened(marker);
        std::stringstream text;
        text << opened.rdbuf();
        return text.str();
    }

    std::filesystem::path folder;
    std::filesystem::path script;
};

TEST_F(WindowsShellExecuteTest, OpensTheTargetWithItsDefaultProgram) {
    std::string const target = Utf8(script);
    std::atomic<int> failures {0};
    WindowsShellExecute(String {target.data(), target.size()}, [&failures](ErrorCode) { ++failures; });
    EXPECT_EQ(WaitForOpenedText().rfind("opened", 0), 0u) << target;
    EXPECT_EQ(failures.load(), 0);
}

// The caller hears, on the shell thread, when nothing could be opened, with the system's reason.
TEST_F(WindowsShellExecuteTest, TellsTheCallerWhenNothingCouldBeOpened) {
    std::string const target = Utf8(folder / "missing.cmd");
    std::atomic<int> failures {0};
    std::atomic<s64> code {0};
    WindowsShellExecute(String {target.data(), target.size()}, [&failures, &code](ErrorCode error) {
        code = error.code;
        ++failures;
    });
    s64 const start = MonotonicMicroseconds();
    while (failures.load() == 0 && MillisecondsSince(start) < 20'000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Nothing follows the one report.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(failures.load(), 1);
    EXPECT_NE(code.load(), 0);
}

TEST_F(WindowsShellExecuteTest, InvalidUtf8OpensNothing) {
    // The same path with a byte that can start no UTF-8 sequence in place of a space.
    std::string target = Utf8(script);
    target[target.rfind(' ')] = '\xFF';
    WindowsShellExecute(String {target.data(), target.size()});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(folder / "opened.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "opened.tmp"));
}
