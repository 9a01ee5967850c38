// The folders this process made and left empty, deleted when it ends: sign-in makes the install, library, presets
// and settings folders before the user has chosen anything, and a user who then cancels must not find them.
#pragma once

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_span.h"

// ---------------------------------------------------------------------------------------------------------
// Implemented once, without the window (created_folders.cpp)

// Deletes every folder of `created` that is empty now, deepest first, so that a chain of folders made for nothing
// goes as a whole, but none that `kept` names (compared as the folders the paths reach, whatever their spelling). A
// folder that holds anything, or that cannot be deleted, stays: only an empty folder is ever removed, never its
// contents. The deleted folders are logged.
void DeleteEmptyFolders(HV::Span<const HV::DynamicString> created, HV::Span<const HV::DynamicString> kept);

// The folders the plug-in's configuration names, when its file exists and this process has loaded it: the presets
// folder (the default one where the file names none, which the plug-in then looks in) and each library's folder.
// Empty otherwise: a configuration that is not written names nothing.
HV::DynamicArray<HV::DynamicString> FoldersTheConfigurationNames(HV::Allocator& allocator);

// At the end of the process: DeleteEmptyFolders with the folders this process made since the program started
// recording them (StartRecordingCreatedFolders), keeping those the configuration names.
void DeleteFoldersThisProcessLeftEmpty();
