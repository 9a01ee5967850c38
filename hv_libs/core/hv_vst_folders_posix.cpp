// The usual VST2 folders on Linux: the user's own folder first, then the system-wide ones.
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_vst_folders.h"

namespace HV::platform {

const String k_vst_plugin_wildcard = "*.so"_s;

namespace {

void AppendUserFolder(DynamicArray<DynamicString>& candidates, String under_home, Allocator& allocator) {
    auto home = HomeFolder(allocator);
    // Without a home folder there is no user folder to propose; the system-wide ones remain.
    if (home.HasError()) return;
    DynamicString folder = home.ReleaseValue();
    Path::JoinAppend(folder, under_home);
    candidates.Append(std::move(folder));
}

} // namespace

DynamicArray<DynamicString> VstFolderCandidates(int bits, Allocator& allocator) {
    DynamicArray<DynamicString> candidates(allocator);
    if (bits == 32) {
        AppendUserFolder(candidates, ".vst32"_s, allocator);
        candidates.Emplace("/usr/local/lib32/vst"_s, allocator);
        candidates.Emplace("/usr/lib32/vst"_s, allocator);
    } else {
        AppendUserFolder(candidates, ".vst"_s, allocator);
        candidates.Emplace("/usr/local/lib/vst"_s, allocator);
        candidates.Emplace("/usr/lib/vst"_s, allocator);
    }
    return candidates;
}

DynamicString LastResortVstFolder(Allocator& allocator) {
    auto home = HomeFolder(allocator);
    if (home.HasError()) return DynamicString("/usr/local/lib/vst"_s, allocator);
    DynamicString folder = home.ReleaseValue();
    Path::JoinAppend(folder, ".vst"_s);
    return folder;
}

} // namespace HV::platform
