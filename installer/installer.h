// The installer: on a thread of its own it downloads every selected component, unpacks the archives, moves
// everything into the install folders, records the installed libraries in the plug-in's configuration and
// deletes what it downloaded. Its record lives in the window: the cancel request, how far the installer thread
// has got, and what page 4 shows.
#pragma once

#include <atomic>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_json_reader.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_span.h"
#include "hv_libs/core/hv_spin_lock.h"
#include "installer/component.h"
#include "installer/files_in_use.h"
#include "installer/worker_state.h"

class InstallerWizard;
struct Component;

struct Installer {
    // Set by the window's cancel hook, read by the installer thread.
    std::atomic<bool> cancel {false};
    std::atomic<WorkerState> state {WorkerState::Idle};
    // Percent of the download done, 0 to 100.
    std::atomic<double> progress {0.0};
    // The status line of page 4; read and written only under `status_lock`.
    HV::DynamicString status;
    HV::SpinLock status_lock;
    // Asked while programs hold files that the installation is to replace.
    FilesInUseQuestion files_in_use;

    // Main thread. Unless the installer is running already: empties the error list and starts the detached
    // "Installer Thread", which tells `wizard` of every change through NotifyWindow.
    void Start(InstallerWizard& wizard);
};

// Ends a run as failed: a copy of `message` (when not empty) goes to the error list, `state` becomes Failed
// (after the message, so whoever sees the final state finds it), then one update is posted to `wizard`.
void InstallerFail(Installer& installer, InstallerWizard& wizard, HV::String message);

// ---------------------------------------------------------------------------------------------------------
// Implemented once, without the window (installer.cpp)

// The name of the folder each run downloads into, inside the Downloads folder; " (2)", " (3)"… are added while
// the name is taken, so nothing of the user's is ever in the way.
inline constexpr HV::String k_downloads_run_folder_name = "Sabrel Installer downloads"_s;

// One installed sample library, as the plug-in's configuration records it.
struct LibraryRecord {
    HV::DynamicString name;
    HV::DynamicString path;
};

// What the runs of this process installed, for the plug-in's configuration.
struct InstalledRecord {
    bool plugin_installed = false;
    // The plug-in formats installed, by ComponentKind.
    bool plugin_kinds[k_component_kind_count] = {};
    // The lowest version among the plug-in components installed with one.
    HV::Optional<HV::Version> plugin_version;
    HV::DynamicArray<LibraryRecord> libraries {HV::GeneralPurposeAllocator::Instance()};
    // The folder presets were last installed to, where the plug-in is to look for them; empty when none were.
    HV::DynamicString presets_folder {HV::GeneralPurposeAllocator::Instance()};
};

// Installer::Start with the listener given. The run goes through every selected component of the process-wide
// list (see component.h): downloads into a new folder of its own inside Downloads, one subfolder per component,
// unpacks zip archives there (each archive deleted once unpacked), moves the results into the components'
// install folders, and deletes its download folder. At every end, also a failed or cancelled one, it records in
// the plug-in's configuration every library and plug-in that any run of this process installed. `cancel` is
// honoured while downloading, between an archive's entries and chunks, and between the steps. A run that fails or
// is cancelled keeps its folder with only the downloads worth keeping: the partial ones, which the next run takes
// over and continues, and the finished ones it did not install, which the next run installs without fetching them
// again once their size and SHA-256 (where the record has one) show them unchanged; what it installed completely
// is marked installed and unticked. The folder's journal (download_journal.h) says at every moment what it holds,
// so that the next process continues it when this one ends or is killed. The downloads that earlier processes left
// (AdoptEarlierRunFolders) are taken over the same way, and at the run's end the rest of their folders is deleted.
// The final state is set after that clean-up, so a new run can never meet the files or records of the one before.
void StartInstaller(Installer& installer, WorkerListener listener);
// `component` names, in the log, the component whose step failed; empty when the failure is not one component's.
void InstallerFail(Installer& installer, WorkerListener listener, HV::String message, HV::String component = {});

// Finds the run folders that earlier processes left in Downloads (run_folders.h) for the next run of this process:
// it continues or installs the downloads of theirs that match the components it installs, and deletes the rest
// when it ends. The preparer calls it at its end, so that page 3's totals count what they hold.
void AdoptEarlierRunFolders();

// The bytes of this component's download that a failed run of this process, or an earlier process, kept for the
// next run to continue or install.
HV::u64 KeptDownloadBytes(const Component& component);

// What this process keeps in Downloads for the next run, after a failed or cancelled run: its folder, and the
// bytes of the downloads in it. An empty folder when it keeps nothing. Every end of the process leaves it there,
// with its journal; the next run, of this process or the next, continues or deletes it.
struct KeptForTheNextRun {
    HV::DynamicString folder {HV::GeneralPurposeAllocator::Instance()};
    HV::u64 bytes = 0;
};
KeptForTheNextRun DownloadsKeptForTheNextRun();

// For tests that start over in one process: deletes this process's folder inside Downloads with what it kept,
// and forgets the folders of earlier processes it found (which it leaves as they are).
void DeleteThisProcessDownloads();

// For tests that install several times in one process: later runs no longer record what earlier ones installed.
void ForgetWhatThisProcessInstalled();

// Records in the process-wide configuration file the libraries, the presets folder and the plug-in's version: the
// one installed (the lowest, when the plug-in's formats came in different versions), else the one the file
// recorded, else this build's. The failure message for the user, or nothing.
HV::Optional<HV::DynamicString> UpdatePluginConfig(const InstalledRecord& installed);

// The status line while files download: "Downloading files... 150MB/300MB (2.5MB/s)", byte counts in whole
// units of 1048576 rounded down. Composed in `out`, whose allocator the caller chooses.
void AssignDownloadStatus(HV::DynamicString& out, HV::u64 downloaded_bytes, HV::u64 total_bytes,
                          double megabytes_per_second);
