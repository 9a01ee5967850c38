// The folders this process made and left empty, deleted when it ends.
#include "installer/created_folders.h"

#include <algorithm>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_path.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

using namespace HV;

namespace {

// What an existing folder is known by to the system; none for a path that reaches nothing.
Optional<platform::ItemIdentity> IdentityOf(String path) {
    auto identity = platform::GetItemIdentity(Path::TrimDirectorySeparatorsEnd(path, PathFormat::Automatic));
    if (identity.HasError()) return k_nullopt;
    return identity.Value();
}

bool IsKept(String folder, Span<const platform::ItemIdentity> kept) {
    Optional<platform::ItemIdentity> const identity = IdentityOf(folder);
    if (!identity) return false;
    return std::find(kept.begin(), kept.end(), *identity) != kept.end();
}

// Deepest first: a folder's path is longer than its parent's, whatever else was made in between. Each path once.
DynamicArray<String> DeepestFirst(Span<const DynamicString> folders, Allocator& allocator) {
    DynamicArray<String> ordered(allocator);
    for (auto const& folder : folders)
        ordered.Append(folder.Items());
    std::stable_sort(ordered.begin(), ordered.end(), [](String a, String b) { return a.size > b.size; });
    DynamicArray<String> unique(allocator);
    for (String folder : ordered)
        if (std::find(unique.begin(), unique.end(), folder) == unique.end()) unique.Append(folder);
    return unique;
}

} // namespace

void DeleteEmptyFolders(Span<const DynamicString> created, Span<const DynamicString> kept) {
    ScratchScope scratch;
    DynamicArray<platform::ItemIdentity> kept_identities(scratch.Allocator());
    for (auto const& folder : kept)
        if (Optional<platform::ItemIdentity> const identity = IdentityOf(folder.Items())) kept_identities.Append(*identity);

    DynamicString deleted(scratch.Allocator());
    for (String folder : DeepestFirst(created, scratch.Allocator())) {
        if (IsKept(folder, kept_identities.Items())) continue;
        // Removing a folder is refused by the system while it holds anything, so whatever was put there since, by
        // this process or anyone else, keeps it.
        if (DeleteEmptyFolder(folder).HasError()) continue;
        AppendFormat(deleted, "{}{}"_s, deleted.size ? ", "_s : ""_s, Path::Displayed(folder));
    }
    if (deleted.size) Log(Format("Deleted the empty folders this process made: {}"_s, deleted).Items(), LogLevel::Info);
}

DynamicArray<DynamicString> FoldersTheConfigurationNames(Allocator& allocator) {
    DynamicArray<DynamicString> named(allocator);
    Sabrel::ConfigFile const* const config = Sabrel::LoadedProcessConfigFile();
    if (!config || config->path.HasError() || GetFileType(config->path.Value().Items()).HasError()) return named;
    named.Append(config->TPresetsFolder(allocator));
    for (auto& library : config->TLibraries(allocator))
        named.Append(std::move(library.path));
    return named;
}

void DeleteFoldersThisProcessLeftEmpty() {
    Allocator& allocator = GeneralPurposeAllocator::Instance();
    DynamicArray<DynamicString> const created = CreatedFolders(allocator);
    if (created.size == 0) return;
    DynamicArray<DynamicString> const kept = FoldersTheConfigurationNames(allocator);
    DeleteEmptyFolders(created.Items(), kept.Items());
}
