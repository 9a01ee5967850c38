// The download-link exchange without a window: the request body, the server's component list read into
// Component records, the check that every server-supplied file name is a plain file name, and whether a
// component is installed already. The preparer, the tests, the fuzzers and the benchmarks share it.
#pragma once

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_json_reader.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_span.h"
#include "installer/component.h"

namespace Sabrel {
class ConfigFileContent;
}

// The compact JSON object the download-link server expects: {"ticket":"…","device":N} for a ticket, or
// {"device":N} alone when `ticket` is empty (an account, whose credentials travel as Basic authorisation).
HV::DynamicString DownloadLinkRequestBody(HV::String ticket, HV::u32 device, HV::Allocator& allocator);

// Reads the server's answer, a JSON array of component objects, and appends one record per element that is
// an object to `out`, after what it holds; every text of a record comes from `allocator`. Members the record
// does not know, elements that are not objects and a top level that is not an array are ignored. On a JSON
// error the records appended before it stay in `out`.
HV::Outcome<void> ReadComponentList(HV::String answer, HV::DynamicArray<Component>& out, HV::Allocator& allocator);

// Removes from `list` every record this installer cannot install, things the server added that it does not know:
// an object that has neither "file_name" nor "url" (missing or empty), which is not a component, and a component
// whose "type" names no kind this installer knows. Each is logged with its place in the answer. Returns how many
// were removed.
HV::u64 SkipObjectsThatAreNotComponents(HV::DynamicArray<Component>& list);

// The sentence a person sees when the download-link request failed: the server's meaning of 401 and 404, or
// the error's own text.
HV::DynamicString DownloadLinkFailureMessage(HV::ErrorCode error);
// The sentence for an answer that ReadComponentList refused.
HV::DynamicString BadResponseMessage(HV::ErrorCode error);

// Why `name` cannot be used as a file name on any platform the installer runs on, or an empty text when it is
// a plain file name: not empty, no folder separator, drive colon, wildcard, quote, angle bracket, bar or
// control character, no leading ".", no trailing "." or space, and not a Windows device name such as NUL or
// COM1 (with or without an extension).
HV::String FileNameFault(HV::String name);
// The message for the first component, in list order, whose file name is not a plain file name; empty when
// every name is plain. The name is quoted, with control characters shown as \xNN.
HV::DynamicString FirstFileNameProblem(HV::Span<const Component> list);

// The name the configuration and the install folders know a component by: a library's display name without
// its " Library" suffix, a preset pack's without " Presets".
HV::String WithoutLibrarySuffix(HV::String name);
HV::String WithoutPresetsSuffix(HV::String name);

// What a component puts into its install folder: its file under the server's name, or for a zip archive the
// folder it unpacks to, named as the archive without its extension. A view into the component's file name.
HV::String InstalledItemName(const Component& component);

// Whether `component` is installed, judged from `config` and from `folder`, its kind's install folder:
// - a plug-in by the version `config` records, and only while its item (InstalledItemName) is in `folder`;
// - a library by the library list of `config`, under its display name without " Library" (compared without
//   regard to ASCII case);
// - presets by a folder in `folder` named as the display name, with or without " Presets".
InstallStatus InstalledStatus(const Component& component, HV::String folder, const Sabrel::ConfigFileContent& config);
