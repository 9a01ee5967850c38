// Process identities: this process is running; its id with another start, and an id no process has, are not.
#include <gtest/gtest.h>

#include <string>

#include "hv_libs/core/hv_process_identity.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"

using namespace HV;

namespace {

TEST(ProcessIdentity, OnlyTheProcessThatStartedThenRuns) {
    auto const self = ThisProcessIdentity();
    ASSERT_FALSE(self.HasError()) << test::ErrorText(self.Error());
    ASSERT_GT(self.Value().start.size, 0u);
    auto const again = ThisProcessIdentity();
    ASSERT_FALSE(again.HasError());
    EXPECT_EQ(test::Text(again.Value().start), test::Text(self.Value().start)) << "the start reads differently twice";

    struct Case {
        const char* name;
        u64 id;
        std::string start;
        bool running;
    };
    std::string const start = test::Text(self.Value().start);
    Case const cases[] = {
        {"this process", self.Value().id, start, true},
        // The id given to a later process: the start differs, however little.
        {"its id, started a tick later", self.Value().id, start + "1", false},
        {"its id, started at another time", self.Value().id, "0", false},
        {"its id, no start", self.Value().id, "", false},
        // Far above any id either system gives, and a multiple of 4, as Windows' ids are.
        {"an id no process has", 4294967292ull, start, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessIdentity identity;
        identity.id = c.id;
        Assign(identity.start, test::S(c.start));
        EXPECT_EQ(ProcessIsRunning(identity), c.running);
    }
}

} // namespace
