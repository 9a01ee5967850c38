// The installer's lock on Linux between this process and a forked child that holds it: the child is asked to come
// forward by the signal the kernel's record of the lock leads to, and once it was killed with SIGKILL the lock is
// free at once.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "installer/instance_lock.h"
#include "installer/outside_requests.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"

using namespace HV;
using HV::test::S;

namespace {

// The child's end of the pipe that tells this process what happened there.
int g_report = -1;

void Report(char what) { (void)!write(g_report, &what, 1); }

void ReportRequest(OutsideRequest request, String) { Report(request == OutsideRequest::ComeForward ? 'F' : 'E'); }

// The next report of the child, or '-' when none came within ten seconds.
char NextReport(int from) {
    pollfd ready {from, POLLIN, 0};
    char what = '-';
    if (poll(&ready, 1, 10000) == 1 && read(from, &what, 1) != 1) what = '-';
    return what;
}

TEST(InstanceLockPosix, TheHolderIsAskedToComeForwardAndItsKillFreesTheLock) {
    std::string const account = test::TestHomeFolder() + "/lock-posix";
    std::filesystem::create_directories(account);
    SetKnownFoldersRootForTests(S(account));
    HV_DEFER { SetKnownFoldersRootForTests({}); };
    int reports[2];
    ASSERT_EQ(pipe(reports), 0);
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(reports[0]);
        g_report = reports[1];
        // Listening first, as the program does: the request to come forward is SIGUSR1, which would end a process
        // that does not listen for it.
        if (ListenForOutsideRequests(ReportRequest).HasError()) _exit(1);
        Report(TakeInstanceLock() == InstanceLock::Taken ? 'T' : 'H');
        while (true)
            pause();
    }
    close(reports[1]);
    bool reaped = false;
    HV_DEFER {
        if (!reaped) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(reports[0]);
    };
    ASSERT_EQ(NextReport(reports[0]), 'T');

    EXPECT_EQ(TakeInstanceLock(), InstanceLock::HeldByAnother);
    EXPECT_TRUE(AskRunningInstallerToComeForward());
    EXPECT_EQ(NextReport(reports[0]), 'F');

    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    reaped = true;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(AskRunningInstallerToComeForward());
    EXPECT_EQ(TakeInstanceLock(), InstanceLock::Taken);
    ReleaseInstanceLock();
}

} // namespace
