// The usual VST2 folders on Linux: the user's own folder first, then the system-wide ones.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_vst_folders.h"

namespace HV::platform {

const String k_vst_plugin_wildcard = "*.so"_s;

namespace {

// HOME, else the account's home folder; empty when neither names an absolute folder.
DynamicString HomeFolder(Allocator& allocator) {
    String const home = FromNullTerminated(getenv("HOME"));
    if (home.size && home.data[0] == '/') return DynamicString(home, allocator);

    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return DynamicString(FromNullTerminated(found->pw_dir), allocator);
    return DynamicString(allocator);
}

void AppendUserFolder(DynamicArray<DynamicString>& candidates, String under_home, Allocator& allocator) {
    DynamicString folder = HomeFolder(allocator);
    // Without a home folder there is no user folder to propose; the system-wide ones remain.
    if (folder.Empty()) return;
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
    DynamicString folder = HomeFolder(allocator);
    if (folder.Empty()) {
        Append(folder, "/usr/local/lib/vst"_s);
        return folder;
    }
    Path::JoinAppend(folder, ".vst"_s);
    return folder;
}

} // namespace HV::platform
