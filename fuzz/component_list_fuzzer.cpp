// Fuzzes the download-link server's answer as the sign-in reads it: the component list is either refused with
// a message a person can read, or every component has a plain file name that stays inside the folder it is
// downloaded to, one of the known kinds, and the size the server sent when that was a number of 0 or more; what
// the preparer skips leaves only components of a kind the installer knows.
#include <cstdlib>
#include <vector>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_string.h"
#include "installer/component_list.h"
#include "installer/display_texts.h"

using namespace HV;
using JSON::Event;
using JSON::EventHandler;
using JSON::EventType;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool HasControlCharacter(String text) {
    for (char const c : text)
        if ((u8)c < 0x20 || c == 0x7f) return true;
    return false;
}

// The harness's own reading of the rule, kept apart from the code under test on purpose.
bool IsPlainFileName(String name) {
    if (name.size == 0 || name[0] == '.' || name.Last() == '.' || name.Last() == ' ') return false;
    for (char const c : name)
        if ((u8)c < 0x20 || c == 0x7f || Contains("/\\:*?\"<>|"_s, c)) return false;
    return true;
}

// The last "file_size" of each element of the top-level array, as the reader reports it: what the record
// must hold when it is a number of 0 or more, and 0 otherwise.
struct SentSizes {
    DynamicArray<u64> sizes;
};

bool CollectSizes(SentSizes& sent, DynamicArray<EventHandler>& stack, const Event& event) {
    return JSON::PushHandlerIfMatching(stack, event, EventType::ObjectStart, ""_s,
                                       [&sent, index = sent.sizes.size](DynamicArray<EventHandler>&, const Event& e) {
                                           if (e.type == EventType::HandlingStarted) sent.sizes.Append(0);
                                           if (e.key != "file_size"_s) return false;
                                           if (e.type == EventType::UInt) sent.sizes[index] = e.value.as_uint;
                                           if (e.type == EventType::Int && e.value.as_int >= 0)
                                               sent.sizes[index] = (u64)e.value.as_int;
                                           return true;
                                       });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    ScratchScope scratch;
    // A copy of exactly the answer's size, so that reading past its end is caught.
    std::vector<char> const buffer(data, data + size);
    String const answer {buffer.data(), buffer.size()};
    // The records come from the heap, where the sanitizers watch every text's bounds.
    Allocator& heap = GeneralPurposeAllocator::Instance();
    DynamicArray<Component> list(heap);
    auto const read = ReadComponentList(answer, list, heap);
    if (read.HasError()) {
        DynamicString const message = BadResponseMessage(read.Error());
        Check(message.Items().StartsWith("Bad response from server: "_s));
        return 0;
    }

    DynamicString const problem = FirstFileNameProblem(list.Items());
    bool all_plain = true;
    for (auto const& component : list)
        all_plain = all_plain && IsPlainFileName(component.file_name.Items());
    if (problem.size) {
        // Shown in a dialog: whatever the server put in the name, the sentence holds no control character.
        Check(!HasControlCharacter(problem.Items()));
        return 0;
    }
    Check(all_plain);

    SentSizes sent {DynamicArray<u64>(scratch.Allocator())};
    Check(!JSON::Parse(answer, [&sent](DynamicArray<EventHandler>& stack, const Event& event) {
               return CollectSizes(sent, stack, event);
           }).HasError());
    // A top level that is not an array gives no components, whatever it holds.
    Check(sent.sizes.size == list.size || list.size == 0);

    DynamicString const folder("/Downloads/Sabrel Installer downloads/0"_s, scratch.Allocator());
    for (u64 i = 0; i < list.size; ++i) {
        Component const& component = list[i];
        Check((u32)component.kind < k_component_kind_count);
        Check(component.file_size == sent.sizes[i]);
        DynamicString path(folder.Items(), scratch.Allocator());
        Path::JoinAppend(path, component.file_name.Items());
        Check(Path::Directory(path.Items()) == folder.Items());
        // The name every message and label shows is never empty.
        DefaultAllocatorScope const texts(scratch.Allocator());
        Check(ComponentName(component).size != 0);
        (void)ComponentLabel(component);
    }

    // What the preparer goes on with: components of a kind this installer knows, each with a name or an address.
    (void)SkipObjectsThatAreNotComponents(list);
    for (auto const& component : list)
        Check(component.kind_known && (component.file_name.size || component.url.size));
    return 0;
}
