// The process-wide error list: taking messages over, clearing, copying, and appends from several threads.
#include <gtest/gtest.h>

#include <string>

#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_threading.h"
#include "installer/error_list.h"

using namespace HV;

namespace {

// Converts a DynamicString to std::string, treating a null buffer as empty.
std::string Text(const DynamicString& text) { return std::string(text.data ? text.data : "", text.size); }

// The error list is shared by the whole process, so each test clears it before it starts and again
// after it ends, leaving nothing for the next test.
class ErrorListTest : public testing::Test {
  protected:
    void SetUp() override { ClearErrors(); }
    void TearDown() override { ClearErrors(); }
};

TEST_F(ErrorListTest, AddTakesTheHeapBufferAndLeavesTheCallerEmpty) {
    DynamicString message("Invalid download ticket"_s, GeneralPurposeAllocator::Instance());
    char const* const buffer = message.data;
    AddError(std::move(message));
    // After the move, the caller's string is empty with a null buffer, so the list now holds the
    // memory.
    EXPECT_EQ(message.size, 0u);
    EXPECT_EQ(message.data, nullptr);

    auto const copy = CopyErrors();
    ASSERT_EQ(copy.size, 1u);
    EXPECT_EQ(Text(copy[0]), "Invalid download ticket");
    // The copy is the caller's own; the list kept the buffer it was given.
    EXPECT_NE(copy[0].data, buffer);
}

// A worker may compose its message in scratch memory, which is reused once its scope ends.
TEST_F(ErrorListTest, AMessageFromScratchMemoryOutlivesItsScope) {
    {
        ScratchScope scratch;
        DynamicString message(scratch.Allocator());
        AppendFormat(message, "Failed to create the folder \"{}\"."_s, "/x"_s);
        AddError(std::move(message));
        EXPECT_EQ(message.size, 0u);
    }
    {
        ScratchScope scratch;
        DynamicString overwrite(scratch.Allocator());
        // Fills freshly obtained scratch memory with '#' to overwrite what the first scope held.
        // The copied message must come through intact anyway.
        overwrite.Resize(256);
        for (auto& c : overwrite)
            c = '#';
    }
    auto const copy = CopyErrors();
    ASSERT_EQ(copy.size, 1u);
    EXPECT_EQ(Text(copy[0]), "Failed to create the folder \"/x\".");
}

TEST_F(ErrorListTest, ClearEmptiesAndCopyKeepsTheOrder) {
    for (auto const* text : {"first", "second", "third"})
        AddError(DynamicString(FromNullTerminated(text)));
    auto const copy = CopyErrors();
    ASSERT_EQ(copy.size, 3u);
    EXPECT_EQ(Text(copy[0]), "first");
    EXPECT_EQ(Text(copy[2]), "third");

    ClearErrors();
    EXPECT_EQ(CopyErrors().size, 0u);
    // A cleared list still accepts new messages.
    AddError(DynamicString("after"_s));
    ASSERT_EQ(CopyErrors().size, 1u);
}

// The preparer's or installer's thread and the downloader's threads append while the window copies.
TEST_F(ErrorListTest, AppendsFromSeveralThreadsAreAllKeptInEachThreadsOrder) {
    constexpr u64 k_threads = 4;
    constexpr u64 k_messages = 500;
    Thread threads[k_threads];
    for (u64 t = 0; t < k_threads; ++t) {
        threads[t].Start(
            [t] {
                for (u64 i = 0; i < k_messages; ++i)
                    AddError(Format("{} {}"_s, t, i));
            },
            "ErrorWriter"_s);
    }
    u64 copies = 0;
    // The main thread copies 50 times while the writers run, so copies race against appends.
    for (; copies < 50; ++copies)
        (void)CopyErrors();
    for (auto& thread : threads)
        thread.Join();

    auto const copy = CopyErrors();
    ASSERT_EQ(copy.size, k_threads * k_messages);
    u64 next[k_threads] = {};
    // Each message is "<thread> <index>". For every thread the indices must appear as 0, 1, 2 and
    // so on, so no message is lost or reordered within its thread, while the messages of different
    // threads may interleave.
    for (auto const& message : copy) {
        std::string const text = Text(message);
        u64 const t = std::stoull(text.substr(0, text.find(' ')));
        ASSERT_LT(t, k_threads);
        EXPECT_EQ(std::stoull(text.substr(text.find(' ') + 1)), next[t]++);
    }
}

} // namespace
