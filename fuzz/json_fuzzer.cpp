// Fuzzes the JSON reader with arbitrary bytes under a handler that pushes a handler for every container: no
// crash, no leak, every handler released, and on success every pushed handler started and ended once.
#include <cstdlib>

#include "hv_libs/core/hv_json_reader.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Tally {
    int alive = 0; // handler functions not yet destroyed
    int started = 0;
    int ended = 0;
    int pushed = 0;
};

// Lives inside each handler function, so that destroying the function is counted.
struct Life {
    Tally* tally;
    explicit Life(Tally* t) : tally(t) { ++tally->alive; }
    Life(Life&& other) : tally(other.tally) { ++tally->alive; }
    ~Life() { --tally->alive; }
};

HV::JSON::HandlerFunction Pusher(Tally* tally) {
    return [life = Life(tally)](HV::DynamicArray<HV::JSON::EventHandler>& stack, const HV::JSON::Event& event) {
        using HV::JSON::EventType;
        Tally* const tally = life.tally;
        switch (event.type) {
            case EventType::HandlingStarted: ++tally->started; return true;
            case EventType::HandlingEnded: ++tally->ended; return true;
            case EventType::ObjectStart:
            case EventType::ArrayStart:
                Check(HV::JSON::PushHandlerIfMatching(stack, event, event.type, event.key, Pusher(tally)));
                ++tally->pushed;
                return true;
            case EventType::String:
                // Touch every byte of the view so the sanitizers see any read outside it.
                for (char const c : event.value.as_string)
                    tally->alive += c == 0x7f ? 0 : 0;
                return true;
            default: return (event.key.size & 1) == 0;
        }
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size == 0) return 0;
    HV::JSON::ReaderSettings settings;
    settings.allow_comments = data[0] & 1;
    settings.allow_trailing_commas = data[0] & 2;
    HV::String const text {(const char*)data + 1, size - 1};

    HV::ScratchScope scratch;
    Tally tally;
    auto const outcome = HV::JSON::Parse(text, Pusher(&tally), settings);
    Check(tally.alive == 0);
    if (!outcome.HasError()) {
        // The bottom handler starts and ends with the document, or is never called for an empty text.
        Check(tally.started == tally.ended);
        Check(tally.started == 0 || tally.started == tally.pushed + 1);
    } else {
        Check(tally.ended <= tally.started);
        Check(outcome.Error().type == &HV::hv_error_category);
    }
    return 0;
}
