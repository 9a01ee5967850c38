// The account's installer lock between real processes: another process is refused while this one holds it and
// takes it once it is given back; a process that dies holding it, without any clean-up, leaves it free; and a
// process of another account (other known folders) is never held back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_process.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "installer/instance_lock.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

using namespace HV;
using HV::test::S;

namespace {

// Exit codes of the child processes.
constexpr int k_taken = 10;
constexpr int k_held_by_another = 11;
constexpr int k_died_holding_it = 12;

int TakeInChild() {
    return test::RunInChildProcess(
        [] { std::_Exit(TakeInstanceLock() == InstanceLock::Taken ? k_taken : k_held_by_another); });
}

// On Windows the child runs the test again up to its own call, so everything before the calls is done in the
// child too: the known folders' place, and this process's lock, which the child then finds held or takes and
// gives back again as this process did.
TEST(InstanceLock, OneHolderPerAccountAndNoneAfterItsHolderDied) {
    std::string const account = test::TestHomeFolder() + "/lock-account";
    std::string const other_account = test::TestHomeFolder() + "/lock-other-account";
    std::filesystem::create_directories(account);
    std::filesystem::create_directories(other_account);
    SetKnownFoldersRootForTests(S(account));
    HV_DEFER { SetKnownFoldersRootForTests({}); };

    // Not an assertion, which would end the test early in a child that finds the lock held here.
    EXPECT_EQ(TakeInstanceLock(), InstanceLock::Taken);
    EXPECT_EQ(TakeInChild(), k_held_by_another);
    EXPECT_EQ(test::RunInChildProcess([&other_account] {
                  SetKnownFoldersRootForTests(S(other_account));
                  std::_Exit(TakeInstanceLock() == InstanceLock::Taken ? k_taken : k_held_by_another);
              }),
              k_taken);
    ReleaseInstanceLock();
    EXPECT_EQ(TakeInChild(), k_taken);

    // Ended at once, as a kill ends it: nothing of the process's own gives the lock back.
    EXPECT_EQ(test::RunInChildProcess([] {
                  if (TakeInstanceLock() != InstanceLock::Taken) std::_Exit(k_held_by_another);
                  platform::EndProcessImmediately(k_died_holding_it);
              }),
              k_died_holding_it);
    EXPECT_EQ(TakeInstanceLock(), InstanceLock::Taken);
    ReleaseInstanceLock();
}

// Without a folder for the lock (its known folder's place is a file) the installer runs: better two than none.
TEST(InstanceLock, ALockThatCannotBeMadeCountsAsTaken) {
    std::string const blocked = test::TestHomeFolder() + "/lock-blocked";
    test::WriteText(blocked, "not a folder");
    SetKnownFoldersRootForTests(S(blocked));
    HV_DEFER { SetKnownFoldersRootForTests({}); };
    EXPECT_TRUE(InstanceLockPath().HasError());
    EXPECT_EQ(TakeInstanceLock(), InstanceLock::Taken);
    ReleaseInstanceLock();
}

} // namespace
