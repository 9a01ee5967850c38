// Streaming JSON reader: the text becomes a flat stream of events handed to a stack of small handler
// functions, one per container a caller cares about. No tree is built and strings without escapes are
// never copied.
#pragma once

#include <compare>
#include <type_traits>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_function.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_span.h"

namespace HV {

// A plug-in or content version such as 2.0.3 or 2.0.3-Beta4. Each part keeps only its low 8 bits.
struct Version {
    u8 major = 0;
    u8 minor = 0;
    u8 patch = 0;
    Optional<u8> beta {};

    // A beta is older than the release of the same number; two betas compare by their beta numbers.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b) {
        if (auto order = a.major <=> b.major; order != 0) return order;
        if (auto order = a.minor <=> b.minor; order != 0) return order;
        if (auto order = a.patch <=> b.patch; order != 0) return order;
        if (a.beta.HasValue() != b.beta.HasValue())
            return a.beta.HasValue() ? std::strong_ordering::less : std::strong_ordering::greater;
        if (!a.beta.HasValue()) return std::strong_ordering::equal;
        return *a.beta <=> *b.beta;
    }
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// Reads "major.minor.patch" with an optional "-Beta<n>" after the patch; empty when the text is not one.
Optional<Version> ParseVersionString(String text);
// The text ParseVersionString reads back: "2.0.3", or "2.0.3-Beta4" for a beta.
DynamicString FormatVersion(Version version, Allocator& allocator);

namespace JSON {

struct ReaderSettings {
    bool allow_comments = false; // "//" line comments and "/* */" block comments between tokens
    bool allow_trailing_commas = false; // a comma directly before "}" or "]"
};

enum class EventType : u32 {
    String = 0,
    Double = 1,
    Int = 2,
    UInt = 3,
    Bool = 4,
    Null = 5,
    ObjectStart = 6,
    ObjectEnd = 7,
    ArrayStart = 8,
    ArrayEnd = 9,
    // Made by the handler stack when a handler's own container starts or ends; the reader never sends them.
    HandlingStarted = 10,
    HandlingEnded = 11,
};

// Which member is live follows the event's type; every byte is zero for the types without a value.
union EventValue {
    String as_string;
    f64 as_double;
    s64 as_int;
    u64 as_uint;
    bool as_bool;

    constexpr EventValue() : as_string() {}
};

// Texts in an event are views: into the caller's input when the text has no escapes, else into the calling
// thread's scratch memory. They stay valid until Parse returns (decoded ones until the caller's scratch
// scope ends); a handler copies what it keeps beyond that.
struct Event {
    String key {}; // the member name for a direct member of an object; empty otherwise and on every end
    EventType type = EventType::Null;
    EventValue value {};
};

struct EventHandler;
using HandlerFunction = Function<bool(DynamicArray<EventHandler>&, const Event&)>;

constexpr s32 k_no_skip_depth = 2147483647;

// One entry of the handler stack: it owns the events of one container. The top entry receives every event.
struct EventHandler {
    // Open containers in this handler's scope, its own container counting as 1.
    s32 depth = 0;
    // While `depth` is not below this, events are withheld from `handler` (a nested container it refused).
    s32 skip_depth = k_no_skip_depth;
    // Returns true when it used the event. Returning false for the start of a nested container skips that
    // container whole. It may push one entry for a nested container (PushHandlerIfMatching) per start event.
    HandlerFunction handler;

    EventHandler() = default;
    // From a HandlerFunction or any callable one can be made from.
    template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, EventHandler>)
    explicit EventHandler(F&& function) : handler(static_cast<F&&>(function)) {}

    // Must be called on the top entry of `stack`. Pops entries whose container ends.
    void Dispatch(DynamicArray<EventHandler>& stack, const Event& event);
};

// Reads `text`, which must hold one object or array at the top level. `handler` becomes the bottom entry of
// a new handler stack: its HandlingStarted and HandlingEnded bracket the top-level container. Empty text,
// or whitespace only, succeeds without calling it. Once the top-level container has closed, only
// whitespace (and comments, when allowed) may follow: a second container is refused as an unexpected
// brace or bracket, since there would be no handler left to receive it. Stops at the first error; events
// delivered before it stay delivered, and the handlers left on the stack are destroyed without another call.
Outcome<void> Parse(String text, HandlerFunction handler, ReaderSettings settings = {});

// When `event` starts a container of `container_type` whose key is `key` (empty for array elements), pushes
// `handler` for that container, sends it HandlingStarted and returns true. `container_type` is ObjectStart
// or ArrayStart; nothing else matches.
bool PushHandlerIfMatching(DynamicArray<EventHandler>& stack, const Event& event, EventType container_type,
                           String key, HandlerFunction handler);

// On the start of the array `key`, appends a copy (from `allocator`) of every string element of that array
// to `out`, after what it holds. Other elements are ignored; nested containers are skipped whole.
bool SetIfMatchingArray(DynamicArray<EventHandler>& stack, const Event& event, String key,
                        DynamicArray<DynamicArray<char>>& out, Allocator& allocator);

// Each stores the value of the member `key` when the event's type suits the field, and returns whether it
// did; a value of another type or out of range leaves the field as it was.
// A version member must be a string; unreadable version text empties `out`.
bool SetIfMatching(const Event& event, String key, Optional<Version>& out);
bool SetIfMatching(const Event& event, String key, bool& out);
// Only an Int within -2147483648..2147483647.
bool SetIfMatching(const Event& event, String key, s32& out);
// A UInt, or an Int that is not negative.
bool SetIfMatching(const Event& event, String key, u64& out);
// Copies the text into `out`, replacing what it held.
bool SetIfMatching(const Event& event, String key, DynamicString& out);

namespace detail {

// The byte scanners compiled into this build, the one the reader uses first: vector compares where the
// processor has them, and the byte-at-a-time loops that every build has.
struct ByteScanners {
    const char* name;
    // The first byte at or after `cursor` that is not a space, tab, line feed or carriage return, or `end`.
    const char* (*skip_whitespace)(const char* cursor, const char* end);
    // The first double quote or backslash at or after `cursor`, or `end`.
    const char* (*find_quote_or_backslash)(const char* cursor, const char* end);
};
Span<const ByteScanners> AllByteScanners();

} // namespace detail

} // namespace JSON

} // namespace HV
