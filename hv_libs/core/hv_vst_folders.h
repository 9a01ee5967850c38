// Proposing the folder a VST2 plug-in file should be installed into: the platform's usual plug-in folders,
// each scored by what it already holds.
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_span.h"

namespace HV {

// The score of a folder that already holds the plug-in file itself: it beats any count of other plug-ins.
constexpr s32 k_vst_folder_holds_plugin = 2147483647;

// ---------------------------------------------------------------------------------------------------------
// Implemented once

// 0 when `folder` is not an existing folder; else 1 plus the number of items named like plug-in files on
// this platform, or k_vst_folder_holds_plugin when one of them is `plugin_file_name` exactly (same bytes,
// same case). An error when the folder cannot be listed.
Outcome<s32> ScoreVstFolder(String folder, String plugin_file_name);

// The candidate with the highest score; the earlier one on equal scores, so with no existing folder the first
// wins. A candidate that cannot be listed scores -1 and loses to any folder that can. When
// `plugin_file_name` is not valid UTF-8 nothing is scored and the first candidate wins. The result is
// absolute, with "/" separators and no trailing separator, from the caller's default allocator; when the
// winner cannot be made absolute (or there is no candidate), it is `last_resort`.
DynamicString ChooseVstFolder(Span<const DynamicString> candidates, String plugin_file_name, String last_resort);

// The proposed folder for the plug-in file `plugin_file_name` ("sabrel64.so") of word size `bits`: 32, or
// 64 for any other value. Never fails.
DynamicString DefaultVstFolder(int bits, String plugin_file_name);

} // namespace HV

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (hv_vst_folders_posix.cpp, hv_vst_folders_windows.cpp)

namespace HV::platform {
// The usual VST2 folders for `bits` (32 or 64), most preferred first, with "/" separators.
DynamicArray<DynamicString> VstFolderCandidates(int bits, Allocator& allocator);
// Where to propose installing when no candidate can be used.
DynamicString LastResortVstFolder(Allocator& allocator);
// The names plug-in files have here, as a wildcard: "*.so" on Linux, "*.dll" on Windows.
extern const String k_vst_plugin_wildcard;
} // namespace HV::platform
