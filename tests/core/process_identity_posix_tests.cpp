// Process identities on Linux: a child that has ended is not running, before its parent collects it too.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "hv_libs/core/hv_process_identity.h"
#include "tests/support/test_files.h"

using namespace HV;

namespace {

TEST(ProcessIdentity, AChildThatHasEndedIsNotRunningCollectedOrNot) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Waits until the parent has read its identity, then ends.
        char byte;
        close(ready[1]);
        (void)!read(ready[0], &byte, 1);
        _exit(0);
    }
    close(ready[0]);
    ProcessIdentity identity;
    identity.id = (u64)child;
    auto const start = platform::ProcessStart(identity.id, GeneralPurposeAllocator::Instance());
    ASSERT_FALSE(start.HasError());
    Assign(identity.start, start.Value().Items());
    EXPECT_TRUE(ProcessIsRunning(identity)) << "a running child";

    close(ready[1]);
    // Ended, not collected: its entry stays until waitpid.
    siginfo_t info {};
    ASSERT_EQ(waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(ProcessIsRunning(identity)) << "an ended child its parent has not collected";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(ProcessIsRunning(identity)) << "an ended child its parent has collected";
}

} // namespace
