// Stopping the installation for the end of the process, without a window: a real run against the test server
// stops as Cancel stops it and is waited for; a run that does not stop is waited for no longer than the limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "installer/component.h"
#include "installer/installer.h"
#include "installer/outside_requests.h"
#include "tests/installer/installer_test_support.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_server.h"

using namespace HV;
using HV::test::S;

namespace {

using Clock = std::chrono::steady_clock;

class StopInstallationTest : public test::ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        installer_test::SignInAt(*server);
        installer_test::ResetProcessState();
    }
    void TearDown() override {
        auto const deadline = Clock::now() + std::chrono::seconds(30);
        while (test::ThreadNamedRuns("Installer Thread") && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        installer_test::ResetProcessState();
        ServerTest::TearDown();
    }

    Installer installer;
};

TEST_F(StopInstallationTest, ARunningInstallationStopsAsCancelStopsItAndIsWaitedFor) {
    std::string const install_folder = test::TestHomeFolder() + "/stop-install";
    install_locations[0] = DynamicString(S(install_folder), GeneralPurposeAllocator::Instance());
    Component& component = components.Emplace();
    // About a minute at this pace: only a stop ends the run within the test.
    Assign(component.url, S(server->Url("/files/Sabrel.dll?size=3000000&fault=trickle&trickle_bytes=16384&trickle_ms=300")));
    Assign(component.file_name, "Sabrel.dll"_s);
    component.file_size = 3000000;
    component.location = &install_locations[0];
    component.selected = true;
    StartInstaller(installer, {installer_test::CountUpdate, nullptr});
    auto const deadline = Clock::now() + std::chrono::seconds(30);
    while (installer.progress.load() == 0.0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(installer.state.load(), WorkerState::Running);

    auto const started = Clock::now();
    EXPECT_TRUE(StopInstallation(installer, k_end_wait_limit_ms));
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(k_end_wait_limit_ms));
    EXPECT_EQ(installer.state.load(), WorkerState::Failed);
    EXPECT_EQ(installer_test::Errors(), std::vector<std::string> {"Installation was cancelled"});
}

// No run, or one that has ended, is nothing to wait for; a run that does not stop (a record whose thread never
// looks at the request) is waited for as long as the limit, and no longer.
TEST_F(StopInstallationTest, TheWaitEndsAtOnceWithoutARunAndAtTheLimitForARunThatDoesNotStop) {
    struct Case {
        const char* name;
        WorkerState state;
        bool stopped;
        bool cancel_requested;
    };
    Case const cases[] = {
        {"never started", WorkerState::Idle, true, false},
        {"succeeded", WorkerState::Succeeded, true, false},
        {"failed", WorkerState::Failed, true, false},
        {"running and never stopping", WorkerState::Running, false, true},
    };
    constexpr u32 k_limit_ms = 300;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Installer record;
        record.state.store(c.state);
        auto const started = Clock::now();
        EXPECT_EQ(StopInstallation(record, k_limit_ms), c.stopped);
        auto const waited = Clock::now() - started;
        EXPECT_EQ(record.cancel.load(), c.cancel_requested);
        if (c.stopped) {
            EXPECT_LT(waited, std::chrono::milliseconds(100));
        } else {
            EXPECT_GE(waited, std::chrono::milliseconds(k_limit_ms));
            EXPECT_LT(waited, std::chrono::milliseconds(k_limit_ms + 1000));
        }
    }
}

} // namespace
