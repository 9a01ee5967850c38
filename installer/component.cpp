// The component list and the install folders, which outlive the window and the workers.
#include "installer/component.h"

#include "hv_libs/core/hv_never_destroyed.h"

using namespace HV;

namespace {

struct InstallLocations {
    Optional<DynamicString> entries[k_component_kind_count];
};

// Never destroyed: a worker that is still running when the process ends may be using them. The list is on the
// process heap, since the preparer thread fills it and the main thread reads it.
NeverDestroyed<DynamicArray<Component>> component_list {GeneralPurposeAllocator::Instance()};
NeverDestroyed<InstallLocations> install_location_entries;

} // namespace

DynamicArray<Component>& components = component_list.Get();
Optional<DynamicString> (&install_locations)[k_component_kind_count] = install_location_entries.Get().entries;

String ComponentKindName(ComponentKind kind) {
    switch (kind) {
        case ComponentKind::Vst2_64bit: return "VST2 64-bit"_s;
        case ComponentKind::Vst2_32bit: return "VST2 32-bit"_s;
        case ComponentKind::Au: return "AU"_s;
        case ComponentKind::Library: return "Library"_s;
        case ComponentKind::Presets: return "Presets"_s;
    }
    return {};
}
