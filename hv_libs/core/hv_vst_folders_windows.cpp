// The usual VST2 folders on Windows: the program-files folder's VSTPlugins first, then the Steinberg and
// Common Files folders that hosts and other makers' installers use.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>

#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_vst_folders.h"
#include "hv_libs/core/hv_windows_path.h"

namespace HV::platform {

const String k_vst_plugin_wildcard = "*.dll"_s;

namespace {

// The program-files folder of the word size followed by "/VSTPlugins", or `fallback` when the system
// cannot name that folder.
DynamicString ProgramFilesVstFolder(const KNOWNFOLDERID& id, String fallback, Allocator& allocator) {
    PWSTR path = nullptr;
    HRESULT const result = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path);
    HV_DEFER { CoTaskMemFree(path); };
    if (SUCCEEDED(result)) {
        DynamicString folder(allocator);
        if (!AppendSystemPath(folder, {(const WideChar*)path, std::wcslen(path)}).HasError()) {
            Path::TrimDirectorySeparatorsEnd(folder, PathFormat::Windows);
            Path::JoinAppend(folder, "VSTPlugins"_s, PathFormat::Unix);
            return folder;
        }
    }
    return DynamicString(fallback, allocator);
}

} // namespace

DynamicArray<DynamicString> VstFolderCandidates(int bits, Allocator& allocator) {
    DynamicArray<DynamicString> candidates(allocator);
    if (bits == 32) {
        candidates.Append(ProgramFilesVstFolder(FOLDERID_ProgramFilesX86, "C:/Program Files (x86)/VSTPlugins"_s, allocator));
        candidates.Emplace("C:/Program Files (x86)/Steinberg/VstPlugins"_s, allocator);
    } else {
        candidates.Append(ProgramFilesVstFolder(FOLDERID_ProgramFilesX64, "C:/Program Files/VSTPlugins"_s, allocator));
        candidates.Emplace("C:/Program Files/Steinberg/VSTPlugins"_s, allocator);
        candidates.Emplace("C:/Program Files/Common Files/VST2"_s, allocator);
        candidates.Emplace("C:/Program Files/Common Files/Steinberg/VST2"_s, allocator);
    }
    return candidates;
}

DynamicString LastResortVstFolder(Allocator& allocator) {
    return DynamicString("C:/Program Files/Steinberg/VSTPlugins"_s, allocator);
}

} // namespace HV::platform
