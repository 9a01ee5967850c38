/*
 * Exercises each allocator through its shared interface: AllocateRaw takes an existing block with
 * the count of its bytes to keep and a new size, so one call allocates, grows, moves or frees. The
 * page allocator, the general-purpose heap and the calling thread's scratch allocator are
 * process-wide or per-thread singletons that other tests also use. For that reason the tests take
 * a reading first and compare differences, never absolute counts. Scopes (ScratchScope,
 * DefaultAllocatorScope) are checked to undo exactly what happened inside them, in nesting order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_threading.h"
#include "tests/support/test_helpers.h"

using namespace HV;
using HV::test::CountingAllocator;

TEST(PageAllocator, RoundsToPagesAndKeepsBigEnoughBlocks) {
    auto& pages = PageAllocator::Instance();
    u64 const page = PageAllocator::PageSize();
    // A one-byte request is rounded up to a whole page.
    auto block = pages.AllocateRaw({}, 1, 1);
    ASSERT_NE(block.data, nullptr);
    EXPECT_EQ(block.size, page);
    // 4000 bytes still fit in the block already held, so it comes back as it is, neither moved nor
    // resized.
    auto same = pages.AllocateRaw({block, 1, nullptr}, 4000, 1);
    EXPECT_EQ(same.data, block.data);
    EXPECT_EQ(same.size, block.size);

    block.data[0] = 0x5a;
    // One byte more than a page needs a second page; the one kept byte (0x5a) is carried into the
    // grown block.
    auto grown = pages.AllocateRaw({block, 1, nullptr}, page + 1, 1);
    EXPECT_EQ(grown.size, 2 * page);
    EXPECT_EQ(grown.data[0], 0x5a);

    // A new size of zero frees the block and returns an empty span.
    EXPECT_EQ(pages.AllocateRaw({grown, 0, nullptr}, 0, 1).data, nullptr);
}

TEST(PageAllocator, AllocateZeroedGivesExactlyTheAskedBytes) {
    auto& pages = PageAllocator::Instance();
    // Unlike AllocateRaw, the size is reported as asked (100), not rounded up to the page.
    auto block = pages.AllocateZeroed(100);
    ASSERT_EQ(block.size, 100u);
    for (u64 i = 0; i < block.size; ++i)
        ASSERT_EQ(block.data[i], 0);
    pages.Free(block);
    EXPECT_EQ(pages.AllocateZeroed(0).data, nullptr);
}

TEST(GeneralPurposeAllocator, SizeZeroFreesAndReturnsEmpty) {
    auto& heap = GeneralPurposeAllocator::Instance();
    auto block = heap.Allocate(64, 16);
    ASSERT_NE(block.data, nullptr);
    EXPECT_EQ((uintptr_t)block.data % 16, 0u);
    std::memset(block.data, 7, 64);
    // Growing from 64 to 4096 keeps the first 64 bytes, so byte 63 still holds the 7 written
    // above.
    block = heap.AllocateRaw({block, 64, nullptr}, 4096, 16);
    EXPECT_EQ(block.data[63], 7);
    auto empty = heap.AllocateRaw({block, 0, nullptr}, 0, 16);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.size, 0u);
}

TEST(BumpRegion, FreeOrderDecidesWhatIsGivenBack) {
    // The region hands out memory in stack order: only the most recent block can be given back.
    FixedSizeAllocator<256> fixed(nullptr);
    auto a = fixed.Allocate(32, 1);
    auto b = fixed.Allocate(32, 1);
    EXPECT_EQ(fixed.Used(), 64u);

    // Freeing A while B is the most recent block gives nothing back.
    fixed.Free(a);
    EXPECT_EQ(fixed.Used(), 64u);

    FixedSizeAllocator<256> second(nullptr);
    auto c = second.Allocate(32, 1);
    auto d = second.Allocate(32, 1);
    // D is on top, so freeing it lowers Used from 64 to 32; C is then on top and frees to 0.
    second.Free(d);
    EXPECT_EQ(second.Used(), 32u);
    second.Free(c);
    EXPECT_EQ(second.Used(), 0u);
    (void)b;
}

TEST(BumpRegion, MostRecentBlockGrowsAndShrinksInPlace) {
    FixedSizeAllocator<256> fixed(nullptr);
    auto a = fixed.Allocate(16, 8);
    // A is the most recent block, so growing it from 16 to 100 only moves the end: Used goes from
    // 16 to 100 at the same address.
    auto grown = fixed.AllocateRaw({a, 16, nullptr}, 100, 8);
    EXPECT_EQ(grown.data, a.data);
    EXPECT_EQ(fixed.Used(), 100u);
    auto shrunk = fixed.Shrink(grown, 40);
    EXPECT_EQ(shrunk.data, a.data);
    EXPECT_EQ(fixed.Used(), 40u);

    // A block that is not the most recent moves when it must grow, and its bytes come along.
    std::memset(shrunk.data, 9, 40);
    // Once other sits above it, shrunk can no longer grow in place.
    auto other = fixed.Allocate(8, 8);
    auto moved = fixed.AllocateRaw({shrunk, 40, nullptr}, 64, 8);
    EXPECT_NE(moved.data, shrunk.data);
    EXPECT_EQ(moved.data[39], 9);
    // A big enough, aligned block that is not the most recent is returned unchanged.
    auto same = fixed.AllocateRaw({shrunk, 40, nullptr}, 20, 8);
    EXPECT_EQ(same.data, shrunk.data);
    (void)other;
}

TEST(FixedSizeAllocator, OverflowsIntoItsFallbackAndFreesThere) {
    CountingAllocator fallback;
    FixedSizeAllocator<256> fixed(&fallback);
    // 200 + 56 fills the 256-byte region exactly, so the fallback is not touched.
    auto a = fixed.Allocate(200, 1);
    auto b = fixed.Allocate(56, 1);
    EXPECT_EQ(fallback.allocate_calls, 0u);
    EXPECT_EQ(fixed.Used(), 256u);
    // No room is left, so even one byte goes to the fallback, and Free sends it back there.
    auto c = fixed.Allocate(1, 1);
    EXPECT_EQ(fallback.allocate_calls, 1u);
    fixed.Free(c);
    EXPECT_EQ(fallback.free_calls, 1u);
    EXPECT_EQ(fallback.live_blocks, 0);

    // Growing the region's most recent block past the end moves its bytes to the fallback.
    std::memset(b.data, 3, 56);
    // 56 + 500 overflows the region, so B moves to the fallback with its bytes, and its 56 region
    // bytes are released: Used drops from 256 to 200.
    auto moved = fixed.AllocateRaw({b, 56, nullptr}, 500, 1);
    EXPECT_EQ(fallback.allocate_calls, 2u);
    EXPECT_EQ(moved.data[55], 3);
    EXPECT_EQ(fixed.Used(), 200u);
    fixed.Free(moved);
    (void)a;

    FixedSizeAllocator<16> without(nullptr);
    // Without a fallback, a request larger than the region returns null instead.
    EXPECT_EQ(without.Allocate(17, 1).data, nullptr);
}

TEST(ArenaAllocator, BlockSizesGrowByHalf) {
    CountingAllocator parent;
    {
        ArenaAllocator arena(parent);
        auto a = arena.Allocate(10, 1);
        ASSERT_NE(a.data, nullptr);
        // A 10-byte request gets a first block of 64 usable bytes; the parent is asked for 32
        // bytes more than that.
        EXPECT_EQ(arena.NewestBlockUsableSize(), 64u);
        EXPECT_EQ(parent.last_request, 64u + 32u);
        arena.Allocate(60, 1);
        // 60 bytes do not fit in the 54 left, so a new block of at least 64 × 1.5 = 96 is made.
        EXPECT_GE(arena.NewestBlockUsableSize(), 96u);
        u64 const previous = arena.NewestBlockUsableSize();
        arena.Allocate(1000, 1);
        // 1000 exceeds the next growth step, so the block is sized to the request exactly.
        EXPECT_EQ(arena.NewestBlockUsableSize(), 1000u);
        arena.Allocate(previous, 1);
        // The 1000-byte block is full, so the next block grows by half from it: 1000 × 1.5 = 1500,
        // the fourth live block.
        EXPECT_EQ(arena.NewestBlockUsableSize(), 1500u);
        EXPECT_EQ(parent.live_blocks, 4);

        // The most recent block grows in place.
        auto last = arena.Allocate(8, 8);
        auto grown = arena.AllocateRaw({last, 8, nullptr}, 16, 8);
        EXPECT_EQ(grown.data, last.data);

        // The moved-from arena is left empty; the four blocks now belong to moved, and both
        // destructors at the scope end leave none live.
        ArenaAllocator moved(std::move(arena));
        EXPECT_EQ(arena.NewestBlockUsableSize(), 0u);
        EXPECT_EQ(parent.live_blocks, 4);
    }
    EXPECT_EQ(parent.live_blocks, 0);
}

TEST(ArenaAllocator, StringsBuiltInAnArena) {
    ArenaAllocator arena(PageAllocator::Instance());
    DynamicString text(arena);
    for (int i = 0; i < 1000; ++i)
        Append(text, "0123456789"_s);
    // 1000 appends of 10 bytes make 10000, and the last 10 are the final append.
    EXPECT_EQ(text.size, 10000u);
    EXPECT_EQ(String(text.Items()).SubSpan(9990), "0123456789"_s);
}

TEST(ScratchAllocator, ScopeRestoresUsedCountOnEveryExit) {
    auto& scratch = ScratchAllocator();
    u64 const before = scratch.Used();
    auto use_scratch = [&](bool fail) {
        ScratchScope scope;
        DynamicString text(ScratchAllocator());
        Append(text, "temporary text"_s);
        EXPECT_GT(scratch.Used(), before);
        // Throwing checks that the scope's destructor restores Used during unwinding as well.
        if (fail) throw std::runtime_error("leaving early");
    };
    use_scratch(false);
    EXPECT_EQ(scratch.Used(), before);
    EXPECT_THROW(use_scratch(true), std::runtime_error);
    EXPECT_EQ(scratch.Used(), before);
}

TEST(ScratchAllocator, EachScopeGivesBackItsOwnFallbackBlocks) {
    auto& scratch = ScratchAllocator();
    auto& pages = PageAllocator::Instance();
    EXPECT_EQ(scratch.RegionSize(), k_default_scratch_region_size);
    // The region is made now, so the page counts taken below see only fallback blocks.
    scratch.Preallocate();
    u64 const before = pages.LiveBlockCount();
    {
        ScratchScope scope;
        // Larger than the region: served by the page allocator.
        auto big = scratch.Allocate(100000, 16);
        ASSERT_NE(big.data, nullptr);
        std::memset(big.data, 1, big.size);
        EXPECT_FALSE(scratch.Region().data <= big.data && big.data < scratch.Region().data + scratch.Region().size);
        EXPECT_EQ(pages.LiveBlockCount(), before + 1);
        {
            ScratchScope inner;
            scratch.Allocate(50000, 16);
            // The inner scope's block is a second fallback block; leaving the inner scope frees
            // only it.
            EXPECT_EQ(pages.LiveBlockCount(), before + 2);
        }
        EXPECT_EQ(pages.LiveBlockCount(), before + 1) << "the inner scope gives back only its own block";
        EXPECT_EQ(big.data[big.size - 1], 1);
    }
    EXPECT_EQ(pages.LiveBlockCount(), before);
}

// Each thread's scratch memory goes back when the thread ends, whoever started the thread: threads of our own,
// and threads of the language's library (the system's worker threads end the same way).
TEST(ScratchAllocator, AThreadsScratchMemoryGoesBackWhenTheThreadEnds) {
    auto& pages = PageAllocator::Instance();
    u64 const before = pages.LiveBlockCount();
    auto use_scratch = [] {
        ScratchScope scope;
        // The thread's region comes from the page allocator and stays until the allocator is destroyed.
        scope.Allocator().Allocate(64, 1);
    };
    // Many rounds make a leak plain: each round starts two threads, and any region left behind
    // would raise the count.
    constexpr int k_rounds = 200;
    for (int round = 0; round < k_rounds; ++round) {
        std::thread library_thread(use_scratch);
        library_thread.join();
        Thread own_thread;
        own_thread.Start(use_scratch, "Scratch user"_s);
        own_thread.Join();
    }
    EXPECT_EQ(pages.LiveBlockCount(), before);
}

TEST(ScratchAllocator, FreeingAFallbackBlockAfterItsScopeEndedIsHarmless) {
    auto& scratch = ScratchAllocator();
    auto& pages = PageAllocator::Instance();
    scratch.Preallocate();
    u64 const before = pages.LiveBlockCount();
    {
        // Made before the scope and grown inside it: its destructor frees the block after the scope ended.
        DynamicArray<u8> outlives_scope(scratch);
        Span<u8> freed_late;
        {
            ScratchScope scope;
            // Resizing to 100000 needs a fallback block, which the scope records as its own,
            // beside freed_late.
            outlives_scope.Resize(100000);
            freed_late = scratch.Allocate(50000, 16);
            EXPECT_EQ(pages.LiveBlockCount(), before + 2);
        }
        // Leaving the scope frees both fallback blocks, including the one the array still points
        // to.
        EXPECT_EQ(pages.LiveBlockCount(), before);
        // Freeing a block its scope already gave back leaves the count as it was, as does the
        // array's destructor below.
        scratch.Free(freed_late);
        EXPECT_EQ(pages.LiveBlockCount(), before);
    }
    EXPECT_EQ(pages.LiveBlockCount(), before);

    // The allocator's own record of fallback blocks is intact: a new one is still tracked and given back.
    {
        ScratchScope scope;
        auto block = scratch.Allocate(100000, 16);
        EXPECT_EQ(pages.LiveBlockCount(), before + 1);
        scratch.Free(block);
        EXPECT_EQ(pages.LiveBlockCount(), before);
    }
    EXPECT_EQ(pages.LiveBlockCount(), before);
}

TEST(ScratchAllocator, EachThreadHasItsOwn) {
    // Each thread gets its own scratch allocator, and a new thread's default allocator is the
    // general-purpose heap.
    LazyAllocatedBumpAllocator* main_scratch = &ScratchAllocator();
    LazyAllocatedBumpAllocator* other = nullptr;
    Allocator* other_default = nullptr;
    std::thread([&] {
        other = &ScratchAllocator();
        other_default = &DefaultAllocator();
        ScratchScope scope;
        other->Allocate(10, 1);
    }).join();
    EXPECT_NE(other, main_scratch);
    EXPECT_EQ(other_default, &GeneralPurposeAllocator::Instance());
}

TEST(DefaultAllocatorScope, RestoresThePreviousAllocator) {
    Allocator* before = &DefaultAllocator();
    {
        // Nested scopes restore in reverse order: inner brings back the scratch allocator, the
        // outer scope whatever was in use before.
        DefaultAllocatorScope scope(ScratchAllocator());
        EXPECT_EQ(&DefaultAllocator(), &ScratchAllocator());
        {
            CountingAllocator counting;
            DefaultAllocatorScope inner(counting);
            EXPECT_EQ(&DefaultAllocator(), &counting);
        }
        EXPECT_EQ(&DefaultAllocator(), &ScratchAllocator());
    }
    EXPECT_EQ(&DefaultAllocator(), before);
}

TEST(Allocators, ExhaustedMemoryEndsInTheAssertionReport) {
    struct Case {
        Allocator* allocator;
        std::string expected_start;
        std::string expected_end;
    };
    // No machine has 2^62 bytes: both requests fail for real.
    Case const cases[] = {
        {&PageAllocator::Instance(), "[ASSERTION FAILED]: mem != nullptr,  \"VirtualAlloc failed\"\n  in \"hv_libs/core/hv_allocators.cpp\", line ",
         "\n  function \"AllocateRaw\"\n"},
        {&GeneralPurposeAllocator::Instance(), "[ASSERTION FAILED]: assert-not-reached,  \"malloc failed\"\n  in \"hv_libs/core/hv_allocators.cpp\", line ",
         "\n  function \"AllocateRaw\"\n"},
    };
    for (auto const& c : cases) {
        // Exhaustion raises std::runtime_error carrying the assertion report; only its start and
        // end are compared, because the source position between them varies.
        try {
            (void)c.allocator->Allocate(u64(1) << 62, 16);
            ADD_FAILURE() << "the allocation did not fail";
        } catch (std::runtime_error const& e) {
            std::string const report = e.what();
            // rfind at position 0 returns 0 only when the report starts with the expected text.
            EXPECT_EQ(report.rfind(c.expected_start, 0), 0u) << report;
            EXPECT_EQ(report.substr(report.size() - c.expected_end.size()), c.expected_end) << report;
        }
    }
}
