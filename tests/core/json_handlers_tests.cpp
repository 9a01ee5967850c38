// Tests of the JSON handler stack and the matching helpers: what each handler sees of nested containers,
// pushed handlers, string arrays, scalar fields, and version texts.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "hv_libs/core/hv_json_reader.h"
#include "tests/core/json_test_events.h"
#include "tests/support/test_helpers.h"

using namespace HV;
using namespace HV::test;
using JSON::Event;
using JSON::EventType;

namespace {

// Wraps a std::string as a String without copying, so the std::string must outlive every use of
// the view, the parse included.
String View(const std::string& text) { return {text.data(), text.size()}; }

// A handler that records what it sees and, by the key of a nested container's start, refuses it, takes it
// without pushing (the default), or pushes a recording handler named after the key.
struct Script {
    // Every handler built from one Script, pushed ones included, appends to this one log. The
    // expected order therefore interleaves parent and child.
    EventLog log;
    std::set<std::string> refuse;
    std::set<std::string> push;
};

// The returned handler logs each event under *name and decides only for container starts. A key in
// refuse returns false. A key in push puts a new handler built from the same Script on the stack.
// Anything else returns true. Both pointers are captured rather than their targets, so the Script
// and the name must outlive the parse.
JSON::HandlerFunction Scripted(Script* script, std::string const* name) {
    return [script, name](DynamicArray<JSON::EventHandler>& stack, const Event& event) {
        script->log.push_back(*name + ": " + Describe(event));
        bool const start = event.type == EventType::ObjectStart || event.type == EventType::ArrayStart;
        if (!start) return true;
        std::string const key = ToStd(event.key);
        if (script->refuse.count(key)) return false;
        if (script->push.count(key)) {
            // Static, so the pointer captured by every pushed handler stays valid after this
            // lambda returns.
            static std::string const pushed = "pushed";
            // The event's own type and key are passed, so for a container start the match always
            // holds. The pushed handler reads the same refuse and push sets as its parent.
            JSON::PushHandlerIfMatching(stack, event, event.type, event.key, Scripted(script, &pushed));
        }
        return true;
    };
}

// refuse and push hold keys. Array elements have the empty key, so "" names every element of an
// array.
struct DispatchCase {
    std::string name;
    std::string text;
    std::set<std::string> refuse;
    std::set<std::string> push;
    EventLog expected;
};

} // namespace

TEST(JsonHandlers, WhatEachHandlerSeesOfNestedContainers) {
    std::string const text = "{\"a\":{\"x\":1,\"y\":[2]},\"b\":2}";
    // The root container is never delivered as a start or an end; its handler sees only started
    // and ended. A refused container logs its start and nothing after it, not even its end. A
    // pushed handler gets started at once and ended at the close. The parent logs the start before
    // pushing and the end after the pushed handler is gone.
    std::vector<DispatchCase> const cases = {
        {"a refused nested object is skipped whole, end included", text, {"a"}, {},
         {"bottom: started", "bottom: a: {", "bottom: b: Int 2", "bottom: ended"}},
        {"an accepted nested object shows its members and its end", text, {}, {},
         {"bottom: started", "bottom: a: {", "bottom: x: Int 1", "bottom: y: [", "bottom: Int 2", "bottom: ]",
          "bottom: }", "bottom: b: Int 2", "bottom: ended"}},
        {"a pushed handler owns its container; the parent sees only its end", text, {}, {"a"},
         {"bottom: started", "bottom: a: {", "pushed: started", "pushed: x: Int 1", "pushed: y: [", "pushed: Int 2",
          "pushed: ]", "pushed: ended", "bottom: }", "bottom: b: Int 2", "bottom: ended"}},
        {"refusing inside an accepted container skips only the refused one", text, {"y"}, {},
         {"bottom: started", "bottom: a: {", "bottom: x: Int 1", "bottom: y: [", "bottom: }", "bottom: b: Int 2",
          "bottom: ended"}},
        {"a pushed handler refuses on its own", text, {"y"}, {"a"},
         {"bottom: started", "bottom: a: {", "pushed: started", "pushed: x: Int 1", "pushed: y: [", "pushed: ended",
          "bottom: }", "bottom: b: Int 2", "bottom: ended"}},
        {"skipped containers nested in skipped ones", "[[1,[2,[3]],{\"k\":[]}],4,[5]]", {""}, {},
         {"bottom: started", "bottom: [", "bottom: Int 4", "bottom: [", "bottom: ended"}},
        {"a pushed handler inside a pushed handler", "{\"a\":{\"b\":{\"c\":1},\"d\":2}}", {}, {"a", "b"},
         {"bottom: started", "bottom: a: {", "pushed: started", "pushed: b: {", "pushed: started", "pushed: c: Int 1",
          "pushed: ended", "pushed: }", "pushed: d: Int 2", "pushed: ended", "bottom: }", "bottom: ended"}},
        {"the first element of an array pushed by its empty key", "[[1],[2]]", {}, {""},
         {"bottom: started", "bottom: [", "pushed: started", "pushed: Int 1", "pushed: ended", "bottom: ]",
          "bottom: [", "pushed: started", "pushed: Int 2", "pushed: ended", "bottom: ]", "bottom: ended"}},
    };
    // Static for the same reason as the pushed name: Scripted keeps only a pointer.
    static std::string const bottom = "bottom";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Script script {{}, c.refuse, c.push};
        auto const outcome = JSON::Parse(View(c.text), Scripted(&script, &bottom));
        ASSERT_FALSE(outcome.HasError());
        EXPECT_EQ(script.log, c.expected);
    }
}

// A refusal of anything but a container start changes nothing.
TEST(JsonHandlers, RefusingAScalarHasNoEffect) {
    EventLog log;
    auto const outcome = JSON::Parse("{\"a\":1,\"b\":{\"c\":2},\"d\":3}"_s,
                                     [&log](DynamicArray<JSON::EventHandler>&, const Event& event) {
                                         log.push_back(Describe(event));
                                         // False is returned for every Int, for started and ended,
                                         // and for the end of b, yet every event is still
                                         // delivered.
                                         return event.type == EventType::ObjectStart;
                                     });
    ASSERT_FALSE(outcome.HasError());
    EXPECT_EQ(log, (EventLog {"started", "a: Int 1", "b: {", "c: Int 2", "}", "d: Int 3", "ended"}));
}

namespace {

// Small enough to live inside the handler function's inline buffer (a larger capture lives on the heap and
// never moves); moving it marks the source, so a handler whose own storage was moved while it ran would
// read the mark.
struct MoveMark {
    int value;
    explicit MoveMark(int v) : value(v) {}
    // Declaring this move constructor deletes the implicit copy, so the capturing lambda is
    // move-only, and any move of it leaves -1 behind.
    MoveMark(MoveMark&& other) : value(other.value) { other.value = -1; }
};

// Levels recorded by the PushAndCheckSelf handlers, in event order. It outlives each test, so it
// is cleared before use.
std::vector<int> g_seen;

// Each handler pushes a child one level deeper on every array start with the empty key, that is,
// every array element that is itself an array. It records its own level on array starts and ends.
JSON::HandlerFunction PushAndCheckSelf(int level) {
    return [mark = MoveMark(level)](DynamicArray<JSON::EventHandler>& stack, const Event& event) {
        if (event.type == EventType::ArrayStart)
            JSON::PushHandlerIfMatching(stack, event, EventType::ArrayStart, ""_s, PushAndCheckSelf(mark.value + 1));
        // Read after the push, which may have grown the stack.
        if (event.type == EventType::ArrayStart || event.type == EventType::ArrayEnd) g_seen.push_back(mark.value);
        return true;
    };
}

} // namespace

// A handler that pushes while the stack is full must not be moved while it is still running.
TEST(JsonHandlers, PushingOntoAFullStackLeavesTheRunningHandlerInPlace) {
    // The handler must be stored inline for the test to mean anything, since a heap-held capture
    // survives a move of the stack.
    ASSERT_TRUE(PushAndCheckSelf(0).HolderIsInline());
    // 40 nested arrays: level 0 handles the root, and each of the 39 inner arrays makes its parent
    // push the next level, so the stack grows to 40 handlers.
    std::string const text = std::string(40, '[') + std::string(40, ']');
    g_seen.clear();
    ScratchScope scratch;
    ASSERT_FALSE(JSON::Parse(View(text), PushAndCheckSelf(0)).HasError());
    // Level n sees the start of level n + 1's array and, later, its end.
    ASSERT_EQ(g_seen.size(), 78u);
    // 78 is 39 starts plus 39 ends. Starts fill the first 39 slots in order and ends fill the last
    // 39 in reverse; a moved running handler would have written -1.
    for (int level = 0; level < 39; ++level) {
        EXPECT_EQ(g_seen[(u64)level], level);
        EXPECT_EQ(g_seen[77 - (u64)level], level);
    }
}

TEST(JsonHandlers, PushHandlerIfMatchingNeedsTypeAndWholeKey) {
    struct Case {
        Event event;
        EventType container_type;
        String key;
        bool matches;
    };
    Event object_a;
    object_a.type = EventType::ObjectStart;
    object_a.key = "a"_s;
    Event array_list;
    array_list.type = EventType::ArrayStart;
    array_list.key = "list"_s;
    Event element;
    element.type = EventType::ObjectStart;
    Event string_a;
    string_a.type = EventType::String;
    string_a.key = "a"_s;
    // A push needs the event's type to equal the requested container type and its key to equal the
    // requested key exactly, so case and length both count. An array element has no key and
    // matches only the empty key. A String event is never pushed, even when String is requested.
    Case const cases[] = {
        {object_a, EventType::ObjectStart, "a"_s, true},
        {object_a, EventType::ArrayStart, "a"_s, false},
        {object_a, EventType::ObjectStart, "A"_s, false},
        {object_a, EventType::ObjectStart, "ab"_s, false},
        {object_a, EventType::ObjectStart, ""_s, false},
        {array_list, EventType::ArrayStart, "list"_s, true},
        {array_list, EventType::ArrayStart, "lis"_s, false},
        {element, EventType::ObjectStart, ""_s, true},
        {element, EventType::ObjectStart, "a"_s, false},
        {string_a, EventType::String, "a"_s, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(Describe(c.event) + " for " + ToStd(c.key));
        EventLog log;
        DynamicArray<JSON::EventHandler> stack;
        stack.Emplace(Recorder(log, "parent "));
        // The parent's depth is set to 2 so the test can check that a push leaves it alone.
        stack.Last().depth = 2;
        bool const pushed = JSON::PushHandlerIfMatching(stack, c.event, c.container_type, c.key, Recorder(log));
        EXPECT_EQ(pushed, c.matches);
        EXPECT_EQ(stack.size, c.matches ? 2u : 1u);
        // A pushed handler is called at once with its started event; a push that does not match
        // calls nothing.
        EXPECT_EQ(log, c.matches ? EventLog {"started"} : EventLog {});
        if (c.matches) {
            // The new handler starts at depth 1 with no skip pending.
            EXPECT_EQ(stack.Last().depth, 1);
            EXPECT_EQ(stack.Last().skip_depth, JSON::k_no_skip_depth);
        }
        EXPECT_EQ(stack[0].depth, 2);
    }
}

TEST(JsonHandlers, SetIfMatchingArrayTakesOnlyTheStringElements) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
        bool pushed;
    };
    std::vector<Case> const cases = {
        {"{\"list\": [\"a\", 1, \"b\", [\"c\"], {\"d\": \"e\"}]}", {"z", "a", "b"}, true},
        {"{\"list\": \"a\"}", {"z"}, false},
        {"{\"List\": []}", {"z"}, false},
        {"{\"list\": []}", {"z"}, true},
        {"{\"list\": [null, true, 2.5, -1, \"\"]}", {"z", ""}, true},
        {"{\"other\": [\"x\"], \"list\": [\"caf\\u00e9\", \"tab\\t\"], \"after\": \"y\"}", {"z", "caf\xC3\xA9", "tab\t"}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        CountingAllocator allocator;
        {
            DynamicArray<DynamicString> out;
            // This existing item shows that matches are appended, not assigned.
            out.Emplace("z"_s, allocator);
            bool pushed = false;
            {
                // The copies must outlive the scratch memory of the reading.
                ScratchScope scratch;
                auto const outcome = JSON::Parse(View(c.text), [&](DynamicArray<JSON::EventHandler>& stack, const Event& event) {
                    if (JSON::SetIfMatchingArray(stack, event, "list"_s, out, allocator)) pushed = true;
                    return true;
                });
                ASSERT_FALSE(outcome.HasError());
            }
            EXPECT_EQ(pushed, c.pushed);
            ASSERT_EQ(out.size, c.expected.size());
            for (u64 i = 0; i < out.size; ++i) {
                EXPECT_EQ(ToStd(out[i].Items()), c.expected[i]);
                // Each copy uses the allocator passed in. live_blocks at zero after out is
                // destroyed shows every copy was released with it.
                EXPECT_EQ(out[i].allocator, &allocator);
            }
        }
        EXPECT_EQ(allocator.live_blocks, 0);
    }
}

namespace {

// Events are built by hand so SetIfMatching can be tested without a parse. Each helper sets the
// type, the key, and the one value member for that type.
Event MakeEvent(EventType type, String key) {
    Event event;
    event.type = type;
    event.key = key;
    return event;
}

Event IntEvent(s64 value, String key = "n"_s) {
    Event event = MakeEvent(EventType::Int, key);
    event.value.as_int = value;
    return event;
}

Event UIntEvent(u64 value, String key = "n"_s) {
    Event event = MakeEvent(EventType::UInt, key);
    event.value.as_uint = value;
    return event;
}

Event DoubleEvent(f64 value, String key = "n"_s) {
    Event event = MakeEvent(EventType::Double, key);
    event.value.as_double = value;
    return event;
}

Event BoolEvent(bool value, String key = "n"_s) {
    Event event = MakeEvent(EventType::Bool, key);
    event.value.as_bool = value;
    return event;
}

Event StringEvent(String value, String key = "n"_s) {
    Event event = MakeEvent(EventType::String, key);
    event.value.as_string = value;
    return event;
}

} // namespace

TEST(JsonHandlers, ScalarFieldsMatchOnlyTheirTypeAndRange) {
    struct S32Case {
        Event event;
        bool matches;
        s32 value;
    };
    constexpr s32 k_kept = 77;
    // A field is written only when the key matches exactly and the event has the field's type with
    // a value in range. Otherwise SetIfMatching returns false and the field keeps 77. For s32 only
    // Int events count: 2147483648 is one past the largest s32, and a UInt 5 is refused although
    // it fits.
    S32Case const s32_cases[] = {
        {IntEvent(5), true, 5},
        {IntEvent(2147483647), true, 2147483647},
        {IntEvent(-2147483648ll), true, std::numeric_limits<s32>::min()},
        {IntEvent(2147483648ll), false, k_kept},
        {IntEvent(-2147483649ll), false, k_kept},
        {UIntEvent(5), false, k_kept},
        {DoubleEvent(5.0), false, k_kept},
        {BoolEvent(true), false, k_kept},
        {IntEvent(5, "N"_s), false, k_kept},
        {IntEvent(5, "n "_s), false, k_kept},
    };
    for (auto const& c : s32_cases) {
        SCOPED_TRACE(Describe(c.event));
        s32 field = k_kept;
        EXPECT_EQ(JSON::SetIfMatching(c.event, "n"_s, field), c.matches);
        EXPECT_EQ(field, c.value);
    }

    struct U64Case {
        Event event;
        bool matches;
        u64 value;
    };
    constexpr u64 k_kept_u64 = 77;
    // A u64 takes UInt events, and Int events that are not negative; -1 and every other type are
    // refused.
    U64Case const u64_cases[] = {
        {UIntEvent(18446744073709551615ull), true, 18446744073709551615ull},
        {UIntEvent(9223372036854775807ull), true, 9223372036854775807ull},
        {IntEvent(0), true, 0},
        {IntEvent(9223372036854775806ll), true, 9223372036854775806ull},
        {IntEvent(-1), false, k_kept_u64},
        {DoubleEvent(1.0), false, k_kept_u64},
        {StringEvent("1"_s), false, k_kept_u64},
        {UIntEvent(1, "m"_s), false, k_kept_u64},
    };
    for (auto const& c : u64_cases) {
        SCOPED_TRACE(Describe(c.event));
        u64 field = k_kept_u64;
        EXPECT_EQ(JSON::SetIfMatching(c.event, "n"_s, field), c.matches);
        EXPECT_EQ(field, c.value);
    }

    struct BoolCase {
        Event event;
        bool matches;
        bool value;
    };
    // A bool takes only Bool events, so 0, null and the string "false" all leave it true.
    BoolCase const bool_cases[] = {
        {BoolEvent(false), true, false},
        {IntEvent(0), false, true},
        {MakeEvent(EventType::Null, "n"_s), false, true},
        {StringEvent("false"_s), false, true},
        {BoolEvent(false, "m"_s), false, true},
    };
    for (auto const& c : bool_cases) {
        SCOPED_TRACE(Describe(c.event));
        bool field = true;
        EXPECT_EQ(JSON::SetIfMatching(c.event, "n"_s, field), c.matches);
        EXPECT_EQ(field, c.value);
    }

    struct TextCase {
        Event event;
        bool matches;
        std::string value;
    };
    // Only String events set the text, and an event with an empty key does not match "n".
    TextCase const text_cases[] = {
        {StringEvent("new"_s), true, "new"},
        {StringEvent(""_s), true, ""},
        {IntEvent(1), false, "old text"},
        {MakeEvent(EventType::Null, "n"_s), false, "old text"},
        {StringEvent("new"_s, ""_s), false, "old text"},
    };
    for (auto const& c : text_cases) {
        SCOPED_TRACE(Describe(c.event));
        CountingAllocator allocator;
        DynamicString field("old text"_s, allocator);
        EXPECT_EQ(JSON::SetIfMatching(c.event, "n"_s, field), c.matches);
        EXPECT_EQ(ToStd(field.Items()), c.value);
        // Assignment keeps the field's own allocator.
        EXPECT_EQ(field.allocator, &allocator);
    }
}

// Fields fill from a real reading the way the configuration and the server's answer use them.
TEST(JsonHandlers, FieldsFromAReading) {
    struct Record {
        s32 count = -1;
        u64 size = 0;
        bool flag = false;
        DynamicString name;
        Optional<Version> version;
    } record;
    // No SetIfMatching matches a container start, so the handler returns false for "nested" and
    // the parser skips that object; its count of 3 never reaches the field. The top-level
    // 2147483648 does not fit an s32 and is refused. size's 5000000000 needs more than 32 bits and
    // fits the u64.
    auto const outcome = JSON::Parse("{\"count\":2147483648,\"size\":5000000000,\"flag\":true,\"name\":\"n\\u00e9\","
                                     "\"version\":\"2.0.3-Beta4\",\"nested\":{\"count\":3}}"_s,
                                     [&record](DynamicArray<JSON::EventHandler>&, const Event& event) {
                                         return JSON::SetIfMatching(event, "count"_s, record.count) ||
                                                JSON::SetIfMatching(event, "size"_s, record.size) ||
                                                JSON::SetIfMatching(event, "flag"_s, record.flag) ||
                                                JSON::SetIfMatching(event, "name"_s, record.name) ||
                                                JSON::SetIfMatching(event, "version"_s, record.version);
                                     });
    ASSERT_FALSE(outcome.HasError());
    EXPECT_EQ(record.count, -1); // out of range at the top; the nested object was skipped
    EXPECT_EQ(record.size, 5000000000ull);
    EXPECT_TRUE(record.flag);
    EXPECT_EQ(ToStd(record.name.Items()), "n\xC3\xA9");
    ASSERT_TRUE(record.version.HasValue());
    EXPECT_EQ(*record.version, (Version {2, 0, 3, 4}));
}

TEST(JsonHandlers, VersionFieldIsClearedByUnreadableText) {
    Optional<Version> field = Version {1, 2, 3, {}};
    EXPECT_TRUE(JSON::SetIfMatching(StringEvent("2.0.3"_s, "v"_s), "v"_s, field));
    EXPECT_EQ(*field, (Version {2, 0, 3, {}}));
    // A wrong type or another key returns false and leaves the field as it was.
    EXPECT_FALSE(JSON::SetIfMatching(IntEvent(2, "v"_s), "v"_s, field));
    EXPECT_FALSE(JSON::SetIfMatching(StringEvent("3.0.0"_s, "w"_s), "v"_s, field));
    EXPECT_EQ(*field, (Version {2, 0, 3, {}}));
    // The key matches and the event is a string, so the call returns true, but text that does not
    // parse empties the field.
    EXPECT_TRUE(JSON::SetIfMatching(StringEvent("two"_s, "v"_s), "v"_s, field));
    EXPECT_FALSE(field.HasValue());
}

TEST(Version, ParseVersionString) {
    struct Case {
        std::string text;
        Optional<Version> expected;
    };
    // Spaces, tabs and line breaks may surround each number and dot and may sit on both sides of
    // -Beta, but nothing may follow the beta number. Each part keeps only its low eight bits: 256
    // gives 0, 257 and 513 give 1, and the largest u64 gives 255. One more than that overflows and
    // fails. Leading zeros are allowed, but a sign, a lowercase beta, a missing beta number or a
    // fourth part fail.
    std::vector<Case> const cases = {
        {"2.0.3", Version {2, 0, 3, {}}},
        {"2.0.3-Beta4", Version {2, 0, 3, 4}},
        {" 1 . 2 . 3 ", Version {1, 2, 3, {}}},
        {"\t1\r.\n2.3 -Beta \t5", Version {1, 2, 3, 5}},
        {"0.0.0", Version {0, 0, 0, {}}},
        {"255.255.255-Beta255", Version {255, 255, 255, 255}},
        {"1.256.3", Version {1, 0, 3, {}}},
        {"257.2.513-Beta258", Version {1, 2, 1, 2}},
        {"007.01.0", Version {7, 1, 0, {}}},
        {"2.0.3-Beta0", Version {2, 0, 3, 0}},
        {"", {}},
        {"2.0", {}},
        {"2.0.", {}},
        {"1..3", {}},
        {".1.2", {}},
        {"2.0.3.4", {}},
        {"2.0.3-Beta", {}},
        {"2.0.3-beta4", {}},
        {"2.0.3-Beta4 ", {}},
        {"2.0.3-Beta4-Beta5", {}},
        {"2.0.-Beta4", {}},
        {"a.b.c", {}},
        {"1.2.3x", {}},
        {"+1.2.3", {}},
        {"1.-2.3", {}},
        {"1 1.2.3", {}},
        {"18446744073709551616.0.0", {}},
        {"18446744073709551615.0.0", Version {255, 0, 0, {}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const parsed = ParseVersionString(View(c.text));
        // Presence is compared first, so the dereferences below run only when both sides hold a
        // value.
        ASSERT_EQ(parsed.HasValue(), c.expected.HasValue());
        if (parsed) {
            EXPECT_EQ(parsed->major, c.expected->major);
            EXPECT_EQ(parsed->minor, c.expected->minor);
            EXPECT_EQ(parsed->patch, c.expected->patch);
            ASSERT_EQ(parsed->beta.HasValue(), c.expected->beta.HasValue());
            if (parsed->beta) {
                EXPECT_EQ(*parsed->beta, *c.expected->beta);
            }
        }
    }
}

TEST(Version, FormatVersionReadsBack) {
    struct Case {
        Version version;
        std::string text;
    };
    // The -Beta suffix appears only when beta holds a value. So Beta0 and no beta print
    // differently and parse back to different versions.
    Case const cases[] = {
        {{2, 0, 3, {}}, "2.0.3"},
        {{2, 0, 3, 4}, "2.0.3-Beta4"},
        {{255, 10, 0, 0}, "255.10.0-Beta0"},
    };
    for (auto const& c : cases) {
        CountingAllocator allocator;
        DynamicString const text = FormatVersion(c.version, allocator);
        EXPECT_EQ(ToStd(text.Items()), c.text);
        EXPECT_EQ(text.allocator, &allocator);
        auto const back = ParseVersionString(text.Items());
        ASSERT_TRUE(back.HasValue());
        EXPECT_EQ(*back, c.version);
    }
}

TEST(Version, Ordering) {
    struct Case {
        Version older;
        Version newer;
    };
    // Major, minor and patch compare in that order before beta. For equal numbers a beta sorts
    // before the version with no beta, and betas sort by their number, 0 before 1.
    Case const cases[] = {
        {{1, 0, 0, {}}, {2, 0, 0, {}}},
        {{1, 2, 0, {}}, {1, 10, 0, {}}},
        {{1, 2, 3, {}}, {1, 2, 4, {}}},
        {{1, 9, 9, {}}, {2, 0, 0, 1}},
        {{2, 0, 2, {}}, {2, 0, 3, 1}},
        {{2, 0, 3, 4}, {2, 0, 3, {}}},
        {{2, 0, 3, 4}, {2, 0, 3, 5}},
        {{2, 0, 3, 0}, {2, 0, 3, 1}},
    };
    for (auto const& c : cases) {
        EXPECT_TRUE(c.older < c.newer);
        EXPECT_TRUE(c.newer > c.older);
        EXPECT_FALSE(c.older == c.newer);
        EXPECT_FALSE(c.newer < c.older);
    }
    EXPECT_TRUE((Version {2, 0, 3, 4}) == (Version {2, 0, 3, 4}));
    EXPECT_TRUE((Version {2, 0, 3, {}}) == (Version {2, 0, 3, {}}));
    EXPECT_TRUE((Version {2, 0, 3, {}}) <= (Version {2, 0, 3, {}}));
}
