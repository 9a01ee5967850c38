/*
 * Checks two things. First, StacktraceString lists frames from the innermost call outward, numbers
 * its lines down to 0, and stops at k_max_stack_frames. Second, LeakDetectingAllocator tracks live
 * blocks. TraceFromHere takes a trace and splits it into lines, and TraceLinesAtDepth recurses to
 * build a deep call chain before tracing. The allocator tests check several things: new bytes are
 * filled with 0xCD, live blocks stay in allocation order after a free, each block has a stack
 * trace, growing a block keeps a single record, and the count stays right under concurrent use.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_stacktrace.h"

using namespace HV;

namespace {

std::vector<std::string> Lines(const DynamicString& text) {
    std::vector<std::string> lines;
    std::string current;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // A trace whose last line lacks its line break would leave text in current, which is not
    // returned and fails here instead.
    EXPECT_TRUE(current.empty()) << "every line ends with a line break";
    return lines;
}

} // namespace

// Outside the anonymous namespace: a function with internal linkage has no exported symbol to name it by.
[[gnu::noinline]] std::vector<std::string> TraceFromHere() {
    auto trace = StacktraceString();
    EXPECT_FALSE(trace.HasError());
    return trace.HasValue() ? Lines(trace.Value()) : std::vector<std::string> {};
}

namespace {

[[gnu::noinline]] u64 TraceLinesAtDepth(int depth) {
    if (depth > 0) {
        u64 const lines = TraceLinesAtDepth(depth - 1);
        asm volatile("" ::: "memory"); // keeps the recursion a real call chain
        return lines;
    }
    return TraceFromHere().size();
}

} // namespace

TEST(Stacktrace, NumbersFramesDownToZeroFromTheInnermost) {
    // Tracing twice checks that a second trace from the same place has the same shape as the
    // first.
    for (int call = 0; call < 2; ++call) {
        auto const lines = TraceFromHere();
        ASSERT_GE(lines.size(), 3u);
        // Numbering counts down from the innermost frame: with 5 lines, the first line must begin
        // "4: " and the last "0: ".
        EXPECT_EQ(lines.front().rfind(std::to_string(lines.size() - 1) + ": ", 0), 0u) << lines.front();
        EXPECT_NE(lines.front().find("StacktraceString"), std::string::npos) << lines.front();
        EXPECT_NE(lines[1].find("TraceFromHere"), std::string::npos) << lines[1];
        EXPECT_EQ(lines.back().rfind("0: ", 0), 0u) << lines.back();
    }
}

TEST(Stacktrace, StopsAtOneHundredFrames) {
    // A chain of 150 recursive calls is deeper than the limit, so the line count must equal
    // k_max_stack_frames exactly.
    EXPECT_EQ(TraceLinesAtDepth(150), k_max_stack_frames);
}

TEST(LeakDetectingAllocator, RecordsLiveBlocksWithTheirStacks) {
    LeakDetectingAllocator allocator;
    auto a = allocator.Allocate(16, 8);
    auto b = allocator.Allocate(32, 8);
    auto c = allocator.Allocate(48, 8);
    EXPECT_EQ(a.data[0], 0xCD);
    EXPECT_EQ(c.data[47], 0xCD);
    EXPECT_EQ(allocator.LiveBlockCount(), 3u);

    allocator.Free(b);
    ASSERT_EQ(allocator.LiveBlockCount(), 2u);
    // After freeing the middle block, the remaining records keep their allocation order: a at
    // index 0, c at index 1.
    EXPECT_EQ(allocator.LiveBlock(0).data, a.data);
    EXPECT_EQ(allocator.LiveBlock(1).data, c.data);

    DynamicString trace(GeneralPurposeAllocator::Instance());
    allocator.CopyTrace(0, trace);
    std::string const text(trace.data, trace.size);
    EXPECT_NE(text.find("StacktraceString"), std::string::npos) << text;
    EXPECT_NE(text.find("RecordsLiveBlocksWithTheirStacks"), std::string::npos) << text;

    // Growing a block keeps its bytes and leaves one record.
    c.data[0] = 7;
    // Passing the existing block c asks for it to be grown to 4096 bytes.
    auto grown = allocator.AllocateRaw({c, 1, nullptr}, 4096, 8);
    EXPECT_EQ(grown.data[0], 7);
    EXPECT_EQ(allocator.LiveBlockCount(), 2u);
    allocator.Free(grown);
    allocator.Free(a);
    EXPECT_EQ(allocator.LiveBlockCount(), 0u);
}

TEST(LeakDetectingAllocator, SharedByThreads) {
    LeakDetectingAllocator allocator;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto block = allocator.Allocate(24, 8);
                allocator.Free(block);
            }
        });
    // The main thread holds one block while the others allocate and free, so the count must end at
    // exactly 1.
    auto kept = allocator.Allocate(8, 8);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(allocator.LiveBlockCount(), 1u);
    allocator.Free(kept);
}
