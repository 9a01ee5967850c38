// Page 3's notes: everything installed already, and presets that the plug-in will no longer find.
#include "installer/ready_page_notes.h"

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_path.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

using namespace HV;

namespace {

bool EverythingInstalled(Span<const Component> list) {
    if (list.size == 0) return false;
    for (auto const& component : list)
        if (component.status != InstallStatus::AlreadyInstalled) return false;
    return true;
}

bool PresetsTicked(Span<const Component> list) {
    for (auto const& component : list)
        if (component.selected && component.kind == ComponentKind::Presets) return true;
    return false;
}

// By their text, as the configuration and the folder pickers keep them: a trailing separator makes no other
// folder. Two texts of one folder (a link, letter case on Windows) count as two, which at worst shows the note
// where the plug-in would still find the presets.
bool SameFolder(String a, String b) {
    return Path::TrimDirectorySeparatorsEnd(a, PathFormat::Automatic) ==
           Path::TrimDirectorySeparatorsEnd(b, PathFormat::Automatic);
}

} // namespace

RecordedPresetsFolder LookAtRecordedPresetsFolder(const Sabrel::ConfigFileContent& config) {
    RecordedPresetsFolder recorded;
    recorded.folder = config.TPresetsFolder(*recorded.folder.allocator);
    DefaultScratchScope scratch;
    auto listing = CreateDirectoryIterator(recorded.folder.Items(), "*"_s);
    recorded.holds_presets = !listing.HasError() && !listing.Value().HasEnded();
    return recorded;
}

DynamicString ReadyPageNotes(Span<const Component> list, String presets_folder, const RecordedPresetsFolder& recorded) {
    DynamicString notes;
    if (EverythingInstalled(list)) Append(notes, "Everything is installed already. Tick a component to install it again."_s);
    if (PresetsTicked(list) && recorded.holds_presets && presets_folder.size &&
        !SameFolder(presets_folder, recorded.folder.Items())) {
        if (notes.size) Append(notes, "\n"_s);
        // One line under the notebook, which leaves the totals little room: the folder it names is the user's own.
        Append(notes, "Sabrel will look for presets in the new folder only, not where yours are."_s);
    }
    return notes;
}
