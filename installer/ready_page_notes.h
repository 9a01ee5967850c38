// Page 3's notes above its totals: that everything offered is installed already (which is why Install is off), and
// that presets going to another folder than the one the plug-in looks in leave the user's presets there out of its
// sight.
#pragma once

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_span.h"
#include "installer/component.h"

namespace Sabrel {
class ConfigFileContent;
}

// The presets folder the configuration records, as the preparer found it before page 3.
struct RecordedPresetsFolder {
    HV::DynamicString folder {HV::GeneralPurposeAllocator::Instance()};
    // Anything in it counts: presets the user has there now, which the plug-in would no longer find.
    bool holds_presets = false;
};

// Looks into the presets folder `config` records. File-system calls: for a worker thread.
RecordedPresetsFolder LookAtRecordedPresetsFolder(const Sabrel::ConfigFileContent& config);

// Page 3's notes, one line each, or an empty text:
//   "Everything is installed already. Tick a component to install it again." when `list` is not empty and every
//   component in it is installed already;
//   "Sabrel will look for presets in the new folder only, not where yours are." when presets are ticked,
//   `presets_folder` (the folder they go to) is another than `recorded.folder`, and that one holds presets.
HV::DynamicString ReadyPageNotes(HV::Span<const Component> list, HV::String presets_folder,
                                 const RecordedPresetsFolder& recorded);
