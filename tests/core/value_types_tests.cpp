/*
 * Tests the core value types: spans, dynamic arrays, optionals, outcomes, error contexts,
 * type-erased functions, shared handles and scope guards. CountingAllocator records allocate
 * calls, bytes and live blocks, so a test can see when a buffer was reused, copied or leaked.
 * Tracked counts live instances, so a test can see that moves, growth and removal leave no element
 * alive or destroyed twice. The tests pin exact numbers: capacity growth from four by half, holder
 * sizes, error context text. A change to those rules shows up here first.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_function.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_shared_handle.h"
#include "tests/support/test_helpers.h"

using namespace HV;
using HV::test::CountingAllocator;

namespace {

// Counts live instances so tests can see that moves and relocations leave nothing alive or destroyed twice.
struct Tracked {
    // Shared by every Tracked and kept across tests, so each test that reads it first sets it back
    // to zero.
    static inline int live = 0;
    std::string text;
    explicit Tracked(std::string t = {}) : text(std::move(t)) { ++live; }
    Tracked(const Tracked& o) : text(o.text) { ++live; }
    // A move also counts as a new instance, because the moved-from object still exists until its
    // destructor runs. So live equals constructions minus destructions.
    Tracked(Tracked&& o) noexcept : text(std::move(o.text)) { ++live; }
    Tracked& operator=(const Tracked&) = default;
    Tracked& operator=(Tracked&&) = default;
    ~Tracked() { --live; }
};

} // namespace

// An empty DynamicString has no buffer at all yet still equals the empty literal. SubSpan(9) on a
// five-letter string yields an empty span rather than failing.
TEST(Span, ComparesElementWise) {
    DynamicString foo("foo"_s);
    EXPECT_TRUE("foo"_s == foo);
    EXPECT_TRUE(foo == "foo"_s);
    EXPECT_FALSE(foo == "fo"_s);
    EXPECT_FALSE(foo == "Foo"_s);
    DynamicString empty;
    EXPECT_TRUE(""_s == empty);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ("foo"_s.size, 3u);
    int a[] = {1, 2, 3};
    int b[] = {1, 2, 3};
    EXPECT_TRUE(Span<int>(a) == Span<int>(b));
    EXPECT_EQ("hello"_s.SubSpan(1, 3), "ell"_s);
    EXPECT_EQ("hello"_s.SubSpan(9), ""_s);
}

TEST(DynamicArray, CapacityGrowsByHalfFromFour) {
    CountingAllocator allocator;
    DynamicArray<int> array(allocator);
    // Growth rounds down each time: 4, then 4*1.5 = 6 on the fifth append, 6*1.5 = 9 on the
    // seventh, 13.5 becomes 13 on the tenth, and 19.5 becomes 19 on the fourteenth.
    u64 const expected[] = {4, 4, 4, 4, 6, 6, 9, 9, 9, 13, 13, 13, 13, 19};
    for (int i = 0; i < 14; ++i) {
        array.Append(i);
        EXPECT_EQ(array.capacity, expected[i]) << "after " << i + 1 << " appends";
    }
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(array[i], i);
}

TEST(DynamicArray, ReserveRules) {
    CountingAllocator allocator;
    DynamicArray<int> array(allocator);
    // A request below the minimum is rounded up to four.
    array.Reserve(3);
    EXPECT_EQ(array.capacity, 4u);
    u64 const calls = allocator.allocate_calls;
    array.Reserve(4);
    EXPECT_EQ(allocator.allocate_calls, calls) << "no reallocation when the capacity is enough";
    // 100 is above 4*1.5 = 6, so the request itself becomes the capacity.
    array.Reserve(100);
    EXPECT_EQ(array.capacity, 100u) << "a large request is taken as is, not grown by half";
}

TEST(DynamicArray, CapacityFollowsWhatTheAllocatorGives) {
    // The page allocator hands back a whole page for one byte, and the array records the block's
    // real size instead of its own minimum of four.
    DynamicArray<u8> array(PageAllocator::Instance());
    array.Append(1);
    EXPECT_EQ(array.capacity, PageAllocator::PageSize());
}

TEST(DynamicArray, NullTerminatedOnEmptyArray) {
    CountingAllocator allocator;
    DynamicString text(allocator);
    // Even with nothing stored, a terminator needs room, so this call must allocate and return a
    // pointer to a zero byte.
    char* p = text.NullTerminated();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 0);
    EXPECT_EQ(text.size, 0u);
    Append(text, "abcd"_s);
    EXPECT_STREQ(text.NullTerminated(), "abcd");
    EXPECT_EQ(text.size, 4u);
    // The terminator sits past size, so four characters need at least five slots.
    EXPECT_GE(text.capacity, 5u);
}

TEST(DynamicArray, MoveAssignmentRules) {
    CountingAllocator first, second;

    // Same allocator: the buffer changes hands.
    DynamicArray<int> a(first), b(first);
    a.Append(1);
    a.Append(2);
    int* buffer = a.data;
    // Both arrays share an allocator, so the pointer moves and the source is left with no buffer.
    b = std::move(a);
    EXPECT_EQ(b.data, buffer);
    EXPECT_EQ(b.size, 2u);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.capacity, 0u);

    // Different allocators: elements are copied, the source keeps its buffer with size 0.
    DynamicArray<int> c(second);
    // The allocators differ, so c keeps its own allocator and copies the two ints in. b keeps its
    // old buffer, emptied.
    c = std::move(b);
    EXPECT_EQ(c.allocator, &second);
    ASSERT_EQ(c.size, 2u);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 2);
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.data, buffer);

    // An empty source clears the target but keeps its buffer.
    DynamicArray<int> empty(first);
    int* c_buffer = c.data;
    // Moving from an empty array only clears c; c's buffer stays for reuse.
    c = std::move(empty);
    EXPECT_EQ(c.size, 0u);
    EXPECT_EQ(c.data, c_buffer);

    // Move construction takes everything.
    DynamicArray<int> d(first);
    d.Append(7);
    DynamicArray<int> e(std::move(d));
    EXPECT_EQ(e.allocator, &first);
    EXPECT_EQ(e.size, 1u);
    EXPECT_EQ(d.data, nullptr);
}

TEST(DynamicArray, SwapExchangesBuffersAndAllocators) {
    CountingAllocator first, second;
    DynamicArray<int> a(first), b(second);
    a.Append(1);
    int* a_buffer = a.data;
    a.Swap(b);
    EXPECT_EQ(a.allocator, &second);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(b.allocator, &first);
    EXPECT_EQ(b.data, a_buffer);
    ASSERT_EQ(b.size, 1u);
    // The only allocation is a's first append; Swap exchanges pointers and allocators without
    // copying.
    EXPECT_EQ(first.allocate_calls + second.allocate_calls, 1u) << "nothing is copied";
}

// Forty-character strings are long enough to own memory of their own, so each growth step must
// move them correctly for the text to survive.
TEST(DynamicArray, NonTrivialElementsSurviveGrowthAndAreDestroyedOnce) {
    Tracked::live = 0;
    {
        CountingAllocator allocator;
        DynamicArray<Tracked> array(allocator);
        for (int i = 0; i < 50; ++i)
            array.Emplace(std::string(40, char('a' + i % 26)));
        EXPECT_EQ(Tracked::live, 50);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(array[i].text, std::string(40, char('a' + i % 26)));
        // Removing the first element destroys one and shifts the rest down, so 'b' becomes first.
        array.RemoveAt(0);
        EXPECT_EQ(Tracked::live, 49);
        EXPECT_EQ(array[0].text[0], 'b');
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(DynamicArray, AppendingOwnElementWhileGrowing) {
    DynamicArray<std::string> array;
    array.Append(std::string(100, 'x'));
    for (int i = 0; i < 20; ++i)
        array.Append(array[0]);
    for (auto& s : array)
        EXPECT_EQ(s, std::string(100, 'x'));
    DynamicString text("abc"_s);
    for (int i = 0; i < 6; ++i)
        text.AppendSpan(text.Items());
    // Each AppendSpan of its own items doubles the text: 3 * 2^6 = 192, and the last copy of "abc"
    // starts at 189.
    EXPECT_EQ(text.size, 3u * 64);
    EXPECT_EQ(String(text.Items()).SubSpan(189), "abc"_s);
}

TEST(DynamicArray, CloneWithEveryChoice) {
    CountingAllocator source_allocator, given;
    DynamicArray<int> source(source_allocator);
    source.Append(5);
    source.Append(6);

    struct Case {
        AllocatorChoice choice;
        Allocator* expected;
    };
    Case const cases[] = {
        {AllocatorChoice::Given(given), &given},
        {AllocatorChoice::Default(), &DefaultAllocator()},
        {AllocatorChoice::Scratch(), &ScratchAllocator()},
        {AllocatorChoice::FromSource(), &source_allocator},
        {AllocatorChoice {&given, (AllocatorChoice::Kind)9}, &DefaultAllocator()},
    };
    // The scratch allocator is only checked inside a ScratchScope.
    ScratchScope scratch;
    for (auto const& c : cases) {
        auto copy = source.Clone(c.choice);
        EXPECT_EQ(copy.allocator, c.expected);
        // Two elements give capacity four, the minimum, not the source's capacity.
        EXPECT_EQ(copy.capacity, 4u);
        ASSERT_EQ(copy.size, 2u);
        EXPECT_EQ(copy[1], 6);
    }

    // With no allocator to take, FromSource falls back to the default.
    DynamicArray<int> unbound(nullptr);
    unbound.allocator = nullptr;
    auto copy = unbound.Clone(AllocatorChoice::FromSource());
    EXPECT_EQ(copy.allocator, &DefaultAllocator());

    DynamicArray<int> big(source_allocator);
    for (int i = 0; i < 7; ++i)
        big.Append(i);
    // big has capacity 9 after seven appends (4, 6, 9), but the clone asks for exactly its seven
    // elements.
    EXPECT_EQ(big.Clone(AllocatorChoice::Default()).capacity, 7u);
}

// Thirteen u32 values fill 52 of the 64 bytes, and Reserve(100000) cannot fit. The assertion
// surfaces here as a std::runtime_error whose text names the check, the header and the function.
TEST(DynamicArray, ReserveFromAFullAllocatorIsAnAssertionFailureAndKeepsTheElements) {
    // Neither has a fallback: when full they hand back an empty block.
    FixedSizeAllocator<64> fixed(nullptr);
    LazyAllocatedBumpAllocator bump(64, nullptr);
    Allocator* const full_allocators[] = {&fixed, &bump};
    std::string const expected_start =
        "[ASSERTION FAILED]: block.data != nullptr,  \"allocator returned no memory\"\n  in \"hv_libs/core/hv_dynamic_array.h\", line ";
    std::string const expected_end = "\n  function \"Reserve\"\n";
    for (Allocator* allocator : full_allocators) {
        DynamicArray<u32> array(*allocator);
        for (u32 i = 0; i < 13; ++i)
            array.Append(i);
        u32* const buffer = array.data;
        u64 const capacity = array.capacity;
        try {
            array.Reserve(100000);
            ADD_FAILURE() << "reserving more than the allocator holds did not fail";
        } catch (std::runtime_error const& e) {
            std::string const report = e.what();
            EXPECT_EQ(report.rfind(expected_start, 0), 0u) << report;
            EXPECT_EQ(report.substr(report.size() - expected_end.size()), expected_end) << report;
        }
        // The old buffer must still be held after the failure, so the new block is obtained before
        // anything is released.
        ASSERT_EQ(array.data, buffer) << "the array lost its buffer";
        EXPECT_EQ(array.capacity, capacity);
        ASSERT_EQ(array.size, 13u);
        for (u32 i = 0; i < 13; ++i)
            EXPECT_EQ(array[i], i);
    }
}

namespace {

// With Extra a u8 the element is trivially copyable. With std::string it is not, which switches
// the array to element-by-element relocation.
template <u64 Alignment, typename Extra>
struct alignas(Alignment) OverAligned {
    u64 index;
    Extra extra;
};

// Appends one at a time from the heap: every buffer is aligned, and one with room is kept. The room for
// each element is reserved first so that a misaligned buffer is caught before anything is written to it.
template <u64 Alignment, typename Extra>
void AppendOverAligned() {
    using Element = OverAligned<Alignment, Extra>;
    DynamicArray<Element> array(GeneralPurposeAllocator::Instance());
    for (u64 i = 0; i < 30; ++i) {
        Element const* const before = array.data;
        bool const had_room = array.size < array.capacity;
        // Reserving one more each time follows the same growth as Append, so capacity steps 4, 6,
        // 9, 13, 19, 28, 42.
        array.Reserve(i + 1);
        // Stops at the first fault: an array that regrows on every append soon asks for gigabytes.
        ASSERT_EQ((uintptr_t)array.data % Alignment, 0u) << "element " << i;
        if (had_room) {
            ASSERT_EQ(array.data, before) << "element " << i << ": a buffer with room was replaced";
        }
        Element const* const reserved = array.data;
        array.Append(Element {i, Extra {}});
        ASSERT_EQ(array.data, reserved) << "element " << i << ": appending after reserving replaced the buffer";
    }
    // The thirtieth reserve exceeds 28 and grows it to 28*1.5 = 42.
    EXPECT_EQ(array.capacity, 42u);
    for (u64 i = 0; i < 30; ++i)
        EXPECT_EQ(array[i].index, i);
}

} // namespace

// Alignments up to a page are checked for both byte-copied and relocated elements.
TEST(DynamicArray, OverAlignedElementsAreAlignedAndRegrowOnlyWhenFull) {
    struct Case {
        u64 alignment;
        bool relocated; // non-trivial elements move through the relocation function instead of realloc
        void (*append)();
    };
    Case const cases[] = {
        {32, false, &AppendOverAligned<32, u8>},
        {64, false, &AppendOverAligned<64, u8>},
        {128, false, &AppendOverAligned<128, u8>},
        {4096, false, &AppendOverAligned<4096, u8>},
        {32, true, &AppendOverAligned<32, std::string>},
        {4096, true, &AppendOverAligned<4096, std::string>},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("alignment " + std::to_string(c.alignment) + (c.relocated ? ", relocated" : ", byte copy"));
        c.append();
    }
}

// An array made without an allocator takes the one current on the thread when it is built. One
// append of "x" costs exactly one allocation.
TEST(DynamicArray, DefaultsToTheThreadsDefaultAllocator) {
    CountingAllocator allocator;
    DefaultAllocatorScope scope(allocator);
    DynamicString text;
    Append(text, "x"_s);
    EXPECT_EQ(text.allocator, &allocator);
    EXPECT_EQ(allocator.allocate_calls, 1u);
}

TEST(Optional, HoldsMovesAndClears) {
    Optional<std::string> none;
    EXPECT_FALSE(none.HasValue());
    Optional<std::string> some(std::string("value"));
    ASSERT_TRUE(some.HasValue());
    EXPECT_EQ(some.Value(), "value");
    Optional<std::string> moved(std::move(some));
    // A moved-from Optional reports no value.
    EXPECT_FALSE(some.HasValue());
    EXPECT_EQ(moved.Value(), "value");
    none = std::move(moved);
    EXPECT_TRUE(none.HasValue());
    EXPECT_FALSE(moved.HasValue());
}

TEST(Outcome, ThreeStates) {
    Outcome<std::string> value(std::string("ok"));
    EXPECT_TRUE(value.HasValue());
    EXPECT_FALSE(value.HasError());
    EXPECT_EQ(value.GetState(), Outcome<std::string>::State::Value);
    // Taking the value leaves a third state, Empty, which is neither value nor error.
    std::string taken = value.ReleaseValue();
    EXPECT_EQ(taken, "ok");
    EXPECT_EQ(value.GetState(), Outcome<std::string>::State::Empty);
    EXPECT_FALSE(value.HasValue());
    EXPECT_FALSE(value.HasError());

    Outcome<std::string> error(HV_ERROR(DoesNotExist, "open"));
    EXPECT_TRUE(error.HasError());
    EXPECT_TRUE(error.Error() == HVErrorType::DoesNotExist);
    EXPECT_EQ(error.GetState(), Outcome<std::string>::State::Error);

    Outcome<void> success;
    EXPECT_FALSE(success.HasError());
    Outcome<void> failure(HV_ERROR(AccessDenied, ""));
    EXPECT_TRUE(failure.HasError());
}

namespace {

Outcome<int> ParsePositive(int x) {
    // Zero is accepted; only negatives fail.
    if (x < 0) return HV_ERROR(InvalidArguments, "ParsePositive");
    return x;
}

Outcome<int> Doubled(int x) {
    // On error, HV_TRY returns that error from Doubled at once; otherwise it binds the value.
    HV_TRY(int value, ParsePositive(x));
    return value * 2;
}

Outcome<void> CheckBoth(int a, int b) {
    HV_TRY(ParsePositive(a));
    // Stops at the first failing argument, so CheckBoth(1, -2) fails on b.
    HV_TRY(ParsePositive(b));
    return {};
}

} // namespace

TEST(Outcome, TryPassesTheErrorUp) {
    EXPECT_EQ(Doubled(4).Value(), 8);
    auto failed = Doubled(-1);
    ASSERT_TRUE(failed.HasError());
    EXPECT_TRUE(failed.Error() == HVErrorType::InvalidArguments);
    EXPECT_FALSE(CheckBoth(1, 2).HasError());
    EXPECT_TRUE(CheckBoth(1, -2).HasError());
}

TEST(ErrorContext, NamesTheOperationUnitAndLine) {
    ErrorCode const e = HV_ERROR(JsonError, "fseek");
    std::string const text = e.context;
    // The context reads "operation. File: unit. Line: N." and names the source path without its
    // extension.
    EXPECT_EQ(text.rfind("fseek. File: tests/core/value_types_tests. Line: ", 0), 0u) << text;
    EXPECT_EQ(text.back(), '.');
    ErrorCode const bare = HV_ERROR(JsonError, "");
    // An empty operation name leaves the text starting with the separator.
    EXPECT_EQ(std::string(bare.context).rfind(". File: tests/core/value_types_tests. Line: ", 0), 0u);
}

TEST(Function, SmallCallablesStayInline) {
    CountingAllocator allocator;
    DefaultAllocatorScope scope(allocator);
    int counter = 0;
    int* p = &counter;
    // A single pointer capture fits inline and allocates nothing.
    Function<void()> f = [p] { ++*p; };
    EXPECT_EQ(allocator.allocate_calls, 0u);
    EXPECT_TRUE(f.HolderIsInline());
    // The sizes differ by the capture: one 8-byte pointer gives 16, a String gives 24.
    EXPECT_EQ(f.holder->ObjectSize(), 16u);
    f();
    f();
    EXPECT_EQ(counter, 2);

    String s = "abc"_s;
    Function<u64()> g = [s] { return s.size; };
    EXPECT_EQ(g.holder->ObjectSize(), 24u);
    EXPECT_EQ(g(), 3u);
}

TEST(Function, LargeCallableAllocatesExactlyItsHolder) {
    CountingAllocator allocator;
    DefaultAllocatorScope scope(allocator);
    struct Payload {
        u8 bytes[168];
    };
    Payload payload {};
    payload.bytes[167] = 42;
    // The 168-byte capture is too big to keep inline, so the holder, 176 bytes, goes to the
    // allocator in one block of exactly that size.
    Function<int()> f = [payload] { return (int)payload.bytes[167]; };
    EXPECT_EQ(f.holder->ObjectSize(), 176u);
    EXPECT_EQ(allocator.allocate_calls, 1u);
    EXPECT_EQ(allocator.total_allocated, 176u);
    EXPECT_EQ(f(), 42);
}

TEST(Function, MoveRules) {
    CountingAllocator allocator;
    DefaultAllocatorScope scope(allocator);

    // An inline holder is always moved through MoveInto.
    std::string captured = "captured text";
    Function<std::string()> inline_source = [p = &captured] { return *p; };
    Function<std::string()> inline_target;
    inline_target = std::move(inline_source);
    EXPECT_TRUE(inline_source.IsEmpty());
    EXPECT_TRUE(inline_target.HolderIsInline());
    EXPECT_EQ(inline_target(), "captured text");

    // A heap holder moving into an empty Function with the same allocator moves only the pointer.
    Function<std::string()> heap_source = [s = std::string(100, 'z')] { return s; };
    auto* holder = heap_source.holder;
    u64 const calls = allocator.allocate_calls;
    Function<std::string()> heap_target;
    heap_target = std::move(heap_source);
    EXPECT_EQ(heap_target.holder, holder);
    EXPECT_EQ(allocator.allocate_calls, calls);
    EXPECT_TRUE(heap_source.IsEmpty());
    EXPECT_EQ(heap_target(), std::string(100, 'z'));

    // Move construction takes the allocator and the block.
    Function<std::string()> constructed(std::move(heap_target));
    EXPECT_EQ(constructed.holder, holder);
    EXPECT_EQ(constructed(), std::string(100, 'z'));

    // A target that already has a heap block reuses it when the holder fits.
    Function<std::string()> other = [s = std::string(50, 'y')] { return s; };
    u8* block = other.heap_block.data;
    other = std::move(constructed);
    EXPECT_EQ(other.heap_block.data, block);
    EXPECT_EQ(other(), std::string(100, 'z'));

    // A different allocator always moves the holder.
    CountingAllocator elsewhere;
    Function<std::string()> foreign = [s = std::string(64, 'q')] { return s; };
    // The target is built while elsewhere is the default, so it keeps that allocator.
    Function<std::string()> target_elsewhere = [&] {
        DefaultAllocatorScope inner(elsewhere);
        return Function<std::string()>();
    }();
    // The allocators differ, so the holder is moved into a new block from elsewhere, its only
    // allocation.
    target_elsewhere = std::move(foreign);
    EXPECT_EQ(target_elsewhere.allocator, &elsewhere);
    EXPECT_EQ(target_elsewhere(), std::string(64, 'q'));
    EXPECT_EQ(elsewhere.allocate_calls, 1u);
}

TEST(Function, DestroysCapturesAndFreesBlock) {
    Tracked::live = 0;
    CountingAllocator allocator;
    {
        DefaultAllocatorScope scope(allocator);
        // Leaving the scope must run the capture's destructors and return any block the holder
        // used.
        Function<void()> f = [t = Tracked("x"), pad = std::string(64, 'p')] {};
        EXPECT_EQ(Tracked::live, 1);
    }
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(allocator.live_blocks, 0);
}

namespace {

class Widget {
  public:
    // Lets MakeShared build a Widget even though its constructor is private, through a derived
    // type that can call it.
    struct PrivateConstructorEnabler;
    static SharedHandle<Widget> Create(int value);
    int value() const { return m_value; }
    static inline int destroyed = 0;
    // The virtual destructor ensures destroying the derived enabler object also runs this counter
    // exactly once.
    virtual ~Widget() { ++destroyed; }

  private:
    explicit Widget(int value) : m_value(value) {}
    int m_value;
};

struct Widget::PrivateConstructorEnabler : Widget {
    explicit PrivateConstructorEnabler(int value) : Widget(value) {}
};

SharedHandle<Widget> Widget::Create(int value) { return MakeShared<PrivateConstructorEnabler>(value); }

} // namespace

TEST(SharedHandle, CountsAndDestroysOnce) {
    Widget::destroyed = 0;
    auto a = Widget::Create(7);
    EXPECT_EQ(a->value(), 7);
    EXPECT_EQ(a.UseCount(), 1u);
    {
        auto b = a;
        EXPECT_EQ(a.UseCount(), 2u);
        // A move transfers the reference without adding one, so the count stays at two.
        auto c = std::move(b);
        EXPECT_EQ(a.UseCount(), 2u);
    }
    EXPECT_EQ(a.UseCount(), 1u);
    // Dropping the last handle destroys the Widget.
    a.Reset();
    EXPECT_EQ(Widget::destroyed, 1);
}

TEST(ScopeGuard, RunsOnEveryExitUnlessDismissed) {
    int runs = 0;
    auto body = [&](bool early) {
        // Runs on the early return as well as on falling off the end.
        HV_DEFER { ++runs; };
        if (early) return;
    };
    body(true);
    body(false);
    EXPECT_EQ(runs, 2);
    {
        ScopeGuard guard([&] { ++runs; });
        // A dismissed guard does nothing when it goes out of scope.
        guard.Dismiss();
    }
    EXPECT_EQ(runs, 2);
}
