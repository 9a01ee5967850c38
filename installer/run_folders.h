// The run folders in Downloads ("Sabrel Installer downloads", "… (2)"…): which of their items are the installer's
// own, the folders that earlier processes left (whose downloads a run continues when their owner no longer runs),
// and deleting what is ours in a folder and nothing else. A folder that holds anything not ours is never deleted.
#pragma once

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_span.h"
#include "installer/component.h"
#include "installer/download_journal.h"

// A file a run folder is meant to hold, by the run's journal or the run itself: a component's download at
// `destination` ("<index>/<file name>", JournalDestination), with its unpack folder beside it when it is an archive.
struct RunFile {
    HV::DynamicString destination;
    bool archive = false;
};

// One download an earlier process left in its run folder, which a run of this process may continue or install.
struct AdoptedDownload {
    JournaledDownload journaled;
    // The file that holds it: "<run folder>/<destination>", followed by ".download" for a part-way one.
    HV::DynamicString path {HV::GeneralPurposeAllocator::Instance()};
    // Its size when the folder was adopted.
    HV::u64 bytes = 0;
};

// A run folder that an earlier process left and whose owner no longer runs.
struct EarlierRunFolder {
    HV::DynamicString path {HV::GeneralPurposeAllocator::Instance()};
    // None for a folder without a readable journal, which held only our items when it was found.
    HV::Optional<DownloadJournal> journal;
    // The downloads of its journal that are on the disk, not yet taken by a run.
    HV::DynamicArray<AdoptedDownload> downloads {HV::GeneralPurposeAllocator::Instance()};
};

// ---------------------------------------------------------------------------------------------------------
// Implemented once (run_folders.cpp)

// Whether `name` is a run folder's name: "Sabrel Installer downloads" or "Sabrel Installer downloads (N)".
bool IsRunFolderName(HV::String name);

// The size of the file at `path`, or nothing when it cannot be opened or measured.
HV::Optional<HV::u64> SizeOfFile(HV::String path);

// Every run folder in `downloads` but `own_folder` (this process's, which may be empty), each told in the log: a
// folder whose journal names an owner that still runs is left alone (another installer is using it); one whose
// owner no longer runs is returned with the downloads of its journal that are on the disk; one without a readable
// journal is returned when it holds only our items (to be deleted), and left alone otherwise.
HV::DynamicArray<EarlierRunFolder> FindEarlierRunFolders(HV::String downloads, HV::String own_folder);

// Whether `download` is the component's download: the same file name, kind, version, size and SHA-256 (a new
// sign-in may give a new address, so the address does not count).
bool IsDownloadOf(const JournaledDownload& download, const Component& component);

// The RunFile of each download of `journal`, its texts from `allocator`.
HV::DynamicArray<RunFile> JournaledRunFiles(const DownloadJournal& journal, HV::Allocator& allocator);

// Whether everything in `folder` is ours: the journal and its temporaries, and component folders (named by their
// index) that hold only ".download" files, the files `files` names in them, their archives' unpack folders and
// empty folders.
bool HoldsOnlyOurItems(HV::String folder, HV::Span<const RunFile> files);

// Deletes our items in `folder` (as HoldsOnlyOurItems counts them) but the files `keep` names (full paths) and,
// when anything is kept, the journal; then the component folders left empty, and `folder` itself once it is
// empty. Nothing else is touched. The name of the first item that is not ours, relative to `folder`, when one
// stays; empty otherwise (from the general-purpose allocator).
HV::DynamicString DeleteOurItems(HV::String folder, HV::Span<const RunFile> files, HV::Span<const HV::String> keep);
