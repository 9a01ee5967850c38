// The component list: one record per file the user may download, and the install folder of each kind.
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_json_reader.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_span.h"

enum class ComponentKind : HV::u32 {
    Vst2_64bit = 0,
    Vst2_32bit = 1,
    Au = 2,
    Library = 3,
    Presets = 4,
};

constexpr HV::u32 k_component_kind_count = 5;

enum class InstallStatus : HV::u32 {
    // An older version is installed.
    Upgrade = 0,
    NotInstalled = 1,
    // The same or a newer version is installed.
    AlreadyInstalled = 2,
};

struct Component {
    HV::DynamicString url;
    // Also the source of the component's display name.
    HV::DynamicString file_name;
    ComponentKind kind = ComponentKind::Vst2_64bit;
    // Whether the server's "type" named one of the kinds above. A component of a type this installer does not know
    // (one added later) is skipped rather than installed as some kind it is not.
    bool kind_known = false;
    // In bytes, for display only.
    HV::u64 file_size = 0;
    // The file's SHA-256 as the server announced it, 64 hexadecimal digits; empty when it announced none.
    HV::DynamicString sha256;
    // What a zip archive unpacks to by its central directory, read at the server before the download; none for a
    // file that is no archive and for an archive that could not be measured.
    HV::Optional<HV::u64> unpacked_size;
    HV::Optional<HV::Version> version;
    bool selected = true;
    InstallStatus status = InstallStatus::Upgrade;
    HV::DynamicString download_path;
    // The entry of install_locations for this component's kind; not owned.
    HV::Optional<HV::DynamicString>* location = nullptr;
    HV::DynamicString install_source;
};

// The kind's name in the window: "VST2 64-bit", "VST2 32-bit", "AU", "Library", "Presets".
HV::String ComponentKindName(ComponentKind kind);

// Both live until the process ends and are never destroyed. Filled by the preparer and read by the window only
// after the preparer has reported success, and the two workers never run at once, so neither needs a lock. Records are never moved or removed once the list is
// filled: `location` pointers and list indices stay valid.
extern HV::DynamicArray<Component>& components;
// One install folder per ComponentKind. An entry, once found, changes only by the user's folder pickers.
extern HV::Optional<HV::DynamicString> (&install_locations)[k_component_kind_count];
