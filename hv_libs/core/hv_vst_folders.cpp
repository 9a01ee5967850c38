// VST2 folder discovery: scoring candidate folders by their plug-in files and picking the best.
#include "hv_libs/core/hv_vst_folders.h"

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_string.h"

namespace HV {

Outcome<s32> ScoreVstFolder(String folder, String plugin_file_name) {
    auto const type = GetFileType(folder);
    if (type.HasError() || type.Value() != FileType::Directory) return 0;

    DefaultScratchScope scratch;
    HV_TRY(auto listing, CreateDirectoryIterator(folder, platform::k_vst_plugin_wildcard));
    s32 score = 1;
    while (!listing.HasEnded()) {
        String const name = Path::Filename(listing.Entry().path.Items());
        if (name == plugin_file_name) return k_vst_folder_holds_plugin;
        // Stays below the score of the plug-in file itself however many plug-ins a folder holds.
        if (name.size && score < k_vst_folder_holds_plugin - 1) ++score;
        HV_TRY(listing.Next());
    }
    return score;
}

DynamicString ChooseVstFolder(Span<const DynamicString> candidates, String plugin_file_name, String last_resort) {
    Allocator& result_allocator = DefaultAllocator();
    if (candidates.size == 0) return DynamicString(last_resort, result_allocator);

    // A name the platform could not even be asked about leaves every candidate unscored.
    bool const can_score = IsValidUtf8(plugin_file_name);
    u64 best = 0;
    s32 best_score = 0;
    for (u64 i = 0; i < candidates.size; ++i) {
        s32 score = 0;
        if (can_score) {
            auto scored = ScoreVstFolder(candidates[i].Items(), plugin_file_name);
            score = scored.HasError() ? -1 : scored.Value();
        }
        if (i == 0 || score > best_score) {
            best = i;
            best_score = score;
        }
    }

    DynamicString winner(Path::TrimDirectorySeparatorsEnd(candidates[best].Items(), PathFormat::Automatic),
                         result_allocator);
    auto absolute = MakeAbsolute(std::move(winner));
    if (absolute.HasError()) return DynamicString(last_resort, result_allocator);
    return absolute.ReleaseValue();
}

DynamicString DefaultVstFolder(int bits, String plugin_file_name) {
    if (bits != 32) bits = 64;
    ScratchScope scratch;
    auto const candidates = platform::VstFolderCandidates(bits, scratch.Allocator());
    auto const last_resort = platform::LastResortVstFolder(scratch.Allocator());
    return ChooseVstFolder(candidates.Items(), plugin_file_name, last_resort.Items());
}

} // namespace HV
