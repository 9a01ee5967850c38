// The download-link exchange without a window: request body, component list, file-name check, install status.
#include "installer/component_list.h"

#include <utility>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_json_writer.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_sha256.h"
#include "hv_libs/core/hv_string.h"
#include "installer/archive_extraction.h"
#include "installer/display_texts.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

using namespace HV;
using JSON::Event;
using JSON::EventHandler;
using JSON::EventType;

DynamicString DownloadLinkRequestBody(String ticket, u32 device, Allocator& allocator) {
    DynamicString body(allocator);
    JSON::WriteContext context {body};
    JSON::BeginObject(context);
    if (ticket.size) JSON::AddKeyValue(context, "ticket"_s, ticket);
    JSON::AddKeyValue(context, "device"_s, device);
    JSON::EndObject(context);
    return body;
}

namespace {

// The server's "type" texts, compared whole and with their case.
struct KindText {
    String text;
    ComponentKind kind;
};

constexpr KindText k_kind_texts[] = {
    {"library"_s, ComponentKind::Library}, {"vst2 32-bit"_s, ComponentKind::Vst2_32bit},
    {"vst2"_s, ComponentKind::Vst2_64bit}, {"au2"_s, ComponentKind::Au},
    {"presets"_s, ComponentKind::Presets},
};

bool SetKindIfMatching(const Event& event, Component& component) {
    if (event.type != EventType::String || event.key != "type"_s) return false;
    // An unknown type leaves the kind as it is; a component that never names a known one is skipped.
    for (auto const& entry : k_kind_texts) {
        if (event.value.as_string != entry.text) continue;
        component.kind = entry.kind;
        component.kind_known = true;
    }
    return true;
}

// Any other value is passed over as an unknown member would be: the file is then downloaded unchecked.
bool SetChecksumIfMatching(const Event& event, Component& component) {
    if (event.type != EventType::String || event.key != "sha256"_s) return false;
    if (ParseSha256(event.value.as_string)) Assign(component.sha256, event.value.as_string);
    return true;
}

bool HandleComponentMember(Component& component, const Event& event) {
    return JSON::SetIfMatching(event, "url"_s, component.url) ||
           JSON::SetIfMatching(event, "file_name"_s, component.file_name) ||
           JSON::SetIfMatching(event, "version"_s, component.version) ||
           JSON::SetIfMatching(event, "file_size"_s, component.file_size) || SetKindIfMatching(event, component) ||
           SetChecksumIfMatching(event, component);
}

// The reader has not run yet, so the first significant character is the only way to tell an array from an
// object: a member of an object whose key is empty would otherwise look like an array element.
bool TopLevelIsArray(String text) {
    (void)SkipWhitespace(text);
    return text.size && text[0] == '[';
}

} // namespace

Outcome<void> ReadComponentList(String answer, DynamicArray<Component>& out, Allocator& allocator) {
    // Any other top level is still read, so that text that is not JSON is reported as such.
    if (!TopLevelIsArray(answer))
        return JSON::Parse(answer, [](DynamicArray<EventHandler>&, const Event&) { return false; });

    return JSON::Parse(answer, [&out, &allocator](DynamicArray<EventHandler>& stack, const Event& event) {
        // The record is appended once, when its object starts, and found again by index: appending the next
        // one may move every record.
        u64 const index = out.size;
        return JSON::PushHandlerIfMatching(
            stack, event, EventType::ObjectStart, ""_s,
            [&out, &allocator, index](DynamicArray<EventHandler>&, const Event& member) {
                if (member.type == EventType::HandlingStarted) {
                    DefaultAllocatorScope const texts_from(allocator);
                    out.Append(Component {});
                    return true;
                }
                return HandleComponentMember(out[index], member);
            });
    });
}

namespace {

void AppendQuotedName(DynamicString& out, String name);

// Why the record at `place` (counted from 1 among the answer's objects, as a person reads the answer) is not
// installed, for the log; empty when it is a component this installer installs.
DynamicString SkipReason(const Component& component, u64 place) {
    DynamicString reason;
    if (!component.file_name.size && !component.url.size) {
        AppendFormat(reason, "Object {} of the server's answer has neither \"file_name\" nor \"url\": not a component, "
                             "skipped"_s,
                     place);
    } else if (!component.kind_known) {
        // The name as the server sent it, control characters shown: the log is read as lines.
        AppendFormat(reason, "Object {} of the server's answer, "_s, place);
        AppendQuotedName(reason, component.file_name.Items());
        Append(reason, ", is of a type this installer does not know: skipped"_s);
    }
    return reason;
}

} // namespace

u64 SkipObjectsThatAreNotComponents(DynamicArray<Component>& list) {
    u64 skipped = 0;
    for (u64 index = 0; index < list.size;) {
        DynamicString const reason = SkipReason(list[index], index + skipped + 1);
        if (!reason.size) {
            ++index;
            continue;
        }
        Log(reason.Items(), LogLevel::Info);
        list.RemoveAt(index);
        ++skipped;
    }
    return skipped;
}

DynamicString DownloadLinkFailureMessage(ErrorCode error) {
    if (error.type == &http_error_category && error.code == 401) return DynamicString("Incorrect username or password"_s);
    if (error.type == &http_error_category && error.code == 404) return DynamicString("Invalid download ticket"_s);
    return Format("{}"_s, error);
}

DynamicString BadResponseMessage(ErrorCode error) { return Format("Bad response from server: {}"_s, error); }

// ---------------------------------------------------------------------------------------------------------
// File names

namespace {

bool IsControl(u8 c) { return c < 0x20 || c == 0x7f; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool EqualsIgnoringAsciiCase(String a, String b) {
    if (a.size != b.size) return false;
    for (u64 i = 0; i < a.size; ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// Windows opens the device instead of a file for these names, whatever extension follows them. The
// superscript digits count as digits there too.
bool IsWindowsDeviceName(String name) {
    s64 const dot = Find(name, '.');
    String stem = dot >= 0 ? name.SubSpan(0, (u64)dot) : name;
    while (stem.size && stem.Last() == ' ')
        stem = stem.SubSpan(0, stem.size - 1);

    static constexpr String k_plain[] = {"CON"_s, "PRN"_s, "AUX"_s, "NUL"_s, "CONIN$"_s, "CONOUT$"_s};
    for (String device : k_plain)
        if (EqualsIgnoringAsciiCase(stem, device)) return true;

    static constexpr String k_numbered[] = {"COM"_s, "LPT"_s};
    static constexpr String k_superscripts[] = {"\xc2\xb9"_s, "\xc2\xb2"_s, "\xc2\xb3"_s};
    for (String device : k_numbered) {
        if (stem.size < 4 || !EqualsIgnoringAsciiCase(stem.SubSpan(0, 3), device)) continue;
        String const number = stem.SubSpan(3);
        if (number.size == 1 && number[0] >= '0' && number[0] <= '9') return true;
        for (String superscript : k_superscripts)
            if (number == superscript) return true;
    }
    return false;
}

void AppendQuotedName(DynamicString& out, String name) {
    Append(out, "\""_s);
    for (char const c : name) {
        if (IsControl((u8)c))
            AppendFormat(out, "\\x{02x}"_s, (u32)(u8)c);
        else
            out.Append(c);
    }
    Append(out, "\""_s);
}

} // namespace

String FileNameFault(String name) {
    if (name.size == 0) return "it is empty"_s;
    for (char const c : name) {
        if (c == '/' || c == '\\') return "it names a folder"_s;
        if (IsControl((u8)c)) return "it contains a control character"_s;
        if (Contains("*?\"<>|:"_s, c)) return "it contains one of the characters * ? \" < > | :"_s;
    }
    if (name[0] == '.') return "it starts with a dot"_s;
    if (name.Last() == '.' || name.Last() == ' ') return "it ends with a dot or a space"_s;
    if (IsWindowsDeviceName(name)) return "it is the name of a Windows device"_s;
    return {};
}

DynamicString FirstFileNameProblem(Span<const Component> list) {
    DynamicString message;
    for (auto const& component : list) {
        String const fault = FileNameFault(component.file_name.Items());
        if (!fault.size) continue;
        Append(message, "The server offered a component with the file name "_s);
        AppendQuotedName(message, component.file_name.Items());
        AppendFormat(message, ", which cannot be used: {}."_s, fault);
        break;
    }
    return message;
}

// ---------------------------------------------------------------------------------------------------------
// Install status

namespace {

String WithoutSuffix(String name, String suffix) {
    if (!name.EndsWith(suffix)) return name;
    return name.SubSpan(0, name.size - suffix.size);
}

} // namespace

String WithoutLibrarySuffix(String name) { return WithoutSuffix(name, " Library"_s); }

String WithoutPresetsSuffix(String name) { return WithoutSuffix(name, " Presets"_s); }

String InstalledItemName(const Component& component) {
    String const name = component.file_name.Items();
    return IsZipUrl(component.url.Items()) ? Path::Filename(UnpackFolder(name)) : name;
}

namespace {

// The type of `name` inside `folder`, or nothing when there is nothing of that name (or it cannot be looked at).
Optional<FileType> TypeInFolder(String folder, String name) {
    if (!folder.size || !name.size) return k_nullopt;
    ScratchScope scratch;
    DynamicString path(folder, scratch.Allocator());
    Path::JoinAppend(path, name);
    auto const type = GetFileType(path.Items());
    if (type.HasError()) return k_nullopt;
    return type.Value();
}

bool HoldsFolder(String folder, String name) {
    Optional<FileType> const type = TypeInFolder(folder, name);
    return type && *type == FileType::Directory;
}

} // namespace

InstallStatus InstalledStatus(const Component& component, String folder, const Sabrel::ConfigFileContent& config) {
    DefaultScratchScope scratch;
    DynamicString const name = ComponentName(component);
    switch (component.kind) {
        case ComponentKind::Vst2_64bit:
        case ComponentKind::Vst2_32bit:
        case ComponentKind::Au: {
            // The configuration records one plug-in version for every format: a format counts only where its own
            // file is, so that one never installed does not take the version of another.
            if (!component.version || !config.sabrel_version) return InstallStatus::NotInstalled;
            if (!TypeInFolder(folder, InstalledItemName(component))) return InstallStatus::NotInstalled;
            return *config.sabrel_version < *component.version ? InstallStatus::Upgrade
                                                               : InstallStatus::AlreadyInstalled;
        }
        case ComponentKind::Library: {
            String const library = WithoutLibrarySuffix(name.Items());
            bool const listed =
                config.FindLibraryByNameHash(Sabrel::NameHash(library), scratch.Allocator()).HasValue();
            return listed ? InstallStatus::AlreadyInstalled : InstallStatus::NotInstalled;
        }
        case ComponentKind::Presets: {
            // The folder without " Presets" is where presets have always been looked for; the whole name is the
            // one the installation itself makes, from an archive whose top folder is named as the archive.
            bool const there = HoldsFolder(folder, WithoutPresetsSuffix(name.Items())) || HoldsFolder(folder, name.Items());
            return there ? InstallStatus::AlreadyInstalled : InstallStatus::NotInstalled;
        }
    }
    return InstallStatus::NotInstalled;
}
