// The texts that show components and failures to people.
#include "installer/display_texts.h"

#include <cmath>

#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_path.h"
#include "installer/error_list.h"

using namespace HV;

// Path::Filename drops the folders, then Find gives the first dot, so "Pack.v2.zip" gives "Pack".
// A name without a dot is kept whole, and a name that starts with a dot gives an empty text.
DynamicString ComponentName(const Component& component) {
    String name = Path::Filename(component.file_name.Items());
    if (s64 const dot = Find(name, '.'); dot >= 0) name = name.SubSpan(0, (u64)dot);
    return DynamicString(name);
}

DynamicString ComponentLabel(const Component& component) {
    DynamicString label;
    // Only Upgrade and AlreadyInstalled add a prefix. A component that is not installed shows its
    // bare name.
    switch (component.status) {
        case InstallStatus::Upgrade: Append(label, "Upgrade: "_s); break;
        case InstallStatus::AlreadyInstalled: Append(label, "Already Installed: "_s); break;
        case InstallStatus::NotInstalled: break;
    }
    Append(label, ComponentName(component).Items());
    if (component.version) {
        // Not scratch: the caller's default allocator, which owns `label`, may be the scratch allocator.
        FixedSizeAllocator<32> version_allocator(&GeneralPurposeAllocator::Instance());
        AppendFormat(label, " v{}"_s, FormatVersion(*component.version, version_allocator));
    }
    // The size is appended even when SizeText gives an empty text.
    AppendFormat(label, " ({})"_s, SizeText(component.file_size));
    return label;
}

DynamicString SizeText(u64 bytes) {
    static constexpr String k_units[] = {"bytes"_s, "KB"_s, "MB"_s, "GB"_s, "TB"_s};
    f64 x = (f64)bytes;
    u64 unit = 0;
    // Each pass divides by 1024 exactly. 1536 bytes becomes 1.5 in unit 1 and prints "1.50 KB",
    // while 2048 becomes 2 and prints "2 KB". A fifth division means 1024 TB or more, and that
    // gives the empty text.
    while (x >= 1024.0) {
        x *= 0.0009765625;
        if (++unit == 5) return {};
    }
    // Whole values print without decimals; 1048575 bytes stays in KB as 1024.00 because the test above sees
    // the value before rounding.
    if (x == std::trunc(x)) return Format("{.0} {}"_s, x, k_units[unit]);
    return Format("{.2} {}"_s, x, k_units[unit]);
}

DynamicString ErrorListText() {
    auto const messages = CopyErrors();
    DynamicString text;
    // A single message carries no number, so a lone error does not read as "Error 1.".
    if (messages.size == 1) {
        AppendFormat(text, "{}\n"_s, messages[0]);
        return text;
    }
    // The numbers start at 1 and follow the order CopyErrors gives.
    for (u64 i = 0; i < messages.size; ++i)
        AppendFormat(text, "Error {}. {}\n"_s, i + 1, messages[i]);
    return text;
}

DynamicString FailedRunDetails(String log_file) {
    DynamicString details = ErrorListText();
    // An empty log path leaves the details as the error list alone.
    if (log_file.size)
        AppendFormat(details, "\nIf you contact Halvorn's support, please send the installer's log:\n{}\n"_s, log_file);
    return details;
}

DynamicString KeptDownloadsSentence(u64 bytes, String folder) {
    return Format("{} of downloads are kept in {} for the next run, which continues or deletes them."_s, SizeText(bytes),
                  Path::Displayed(folder));
}
