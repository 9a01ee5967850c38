// Process identities on Windows: a child that has ended is not running, even while a handle keeps it openable.
#include <gtest/gtest.h>

#include <windows.h>

#include "hv_libs/core/hv_process_identity.h"
#include "tests/support/test_files.h"

using namespace HV;

namespace {

TEST(ProcessIdentity, AChildThatHasEndedIsNotRunningWhileItsHandleIsOpen) {
    // Kept in a writable array, since CreateProcessW may change the command line it is given.
    wchar_t command[] = L"cmd.exe /c exit 0";
    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child {};
    // Started suspended, so the child cannot end before its start time is read below.
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                               nullptr, &startup, &child));
    ProcessIdentity identity;
    identity.id = child.dwProcessId;
    auto const start = platform::ProcessStart(identity.id, GeneralPurposeAllocator::Instance());
    ASSERT_FALSE(start.HasError());
    Assign(identity.start, start.Value().Items());
    EXPECT_TRUE(ProcessIsRunning(identity)) << "a running child";

    ResumeThread(child.hThread);
    // Resuming lets cmd.exe exit; the wait allows it 30 seconds, and child.hProcess stays open
    // afterwards, so the ended process can still be opened by its id.
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
    EXPECT_FALSE(ProcessIsRunning(identity)) << "an ended child whose handle is open";
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_FALSE(ProcessIsRunning(identity)) << "an ended child";
}

} // namespace
