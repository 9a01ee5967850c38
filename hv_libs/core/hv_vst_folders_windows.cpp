// The usual VST2 folders on Windows: the program-files folder's VSTPlugins first, then the Steinberg and
// Common Files folders that hosts and other makers' installers use.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_vst_folders.h"
#include "hv_libs/core/hv_windows_path.h"

namespace HV::platform {

const String k_vst_plugin_wildcard = "*.dll"_s;

namespace {

// One of the program-files folders the candidates lie in: the known folder `id` (for the first candidate only) and
// the literal path the other candidates use.
struct ProgramFiles {
    const KNOWNFOLDERID& id;
    String path;
    String name;
};

const ProgramFiles k_program_files_64 {FOLDERID_ProgramFilesX64, "C:/Program Files"_s, "Program Files"_s};
const ProgramFiles k_program_files_32 {FOLDERID_ProgramFilesX86, "C:/Program Files (x86)"_s, "Program Files (x86)"_s};

// `below` inside the program-files folder. A test program keeps its own program-files folders below its known
// folders' root, as it does the user's folders: under wine every test process shares one system drive, and a
// plug-in folder one test made would change what another proposes.
DynamicString InProgramFiles(const ProgramFiles& folders, String below, Allocator& allocator) {
    String const test_root = KnownFoldersRootForTests();
    DynamicString folder(test_root.size ? test_root : folders.path, allocator);
    if (test_root.size) Path::JoinAppend(folder, folders.name, PathFormat::Unix);
    Path::JoinAppend(folder, below, PathFormat::Unix);
    return folder;
}

// The program-files folder of the word size followed by "/VSTPlugins"; the literal one when the system cannot
// name that folder.
DynamicString ProgramFilesVstFolder(const ProgramFiles& folders, Allocator& allocator) {
    if (KnownFoldersRootForTests().size) return InProgramFiles(folders, "VSTPlugins"_s, allocator);
    PWSTR path = nullptr;
    HRESULT const result = SHGetKnownFolderPath(folders.id, KF_FLAG_CREATE, nullptr, &path);
    HV_DEFER { CoTaskMemFree(path); };
    if (SUCCEEDED(result)) {
        DynamicString folder(allocator);
        if (!AppendSystemPath(folder, {(const WideChar*)path, std::wcslen(path)}).HasError()) {
            Path::TrimDirectorySeparatorsEnd(folder, PathFormat::Windows);
            Path::JoinAppend(folder, "VSTPlugins"_s, PathFormat::Unix);
            return folder;
        }
    }
    return InProgramFiles(folders, "VSTPlugins"_s, allocator);
}

} // namespace

DynamicArray<DynamicString> VstFolderCandidates(int bits, Allocator& allocator) {
    DynamicArray<DynamicString> candidates(allocator);
    if (bits == 32) {
        candidates.Append(ProgramFilesVstFolder(k_program_files_32, allocator));
        candidates.Append(InProgramFiles(k_program_files_32, "Steinberg/VstPlugins"_s, allocator));
    } else {
        candidates.Append(ProgramFilesVstFolder(k_program_files_64, allocator));
        candidates.Append(InProgramFiles(k_program_files_64, "Steinberg/VSTPlugins"_s, allocator));
        candidates.Append(InProgramFiles(k_program_files_64, "Common Files/VST2"_s, allocator));
        candidates.Append(InProgramFiles(k_program_files_64, "Common Files/Steinberg/VST2"_s, allocator));
    }
    return candidates;
}

DynamicString LastResortVstFolder(Allocator& allocator) {
    return InProgramFiles(k_program_files_64, "Steinberg/VSTPlugins"_s, allocator);
}

} // namespace HV::platform
