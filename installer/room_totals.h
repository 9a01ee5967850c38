// Page 3's totals: the volumes that the Downloads folder and the install folders lie on, surveyed on a thread of
// their own, and the text that shows what the ticked components need on each of them against what is free there,
// added up by the run's own rules (room.h).
#pragma once

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_mutex.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_span.h"
#include "installer/component.h"
#include "installer/worker_state.h"

// One volume the folders lie on.
struct SurveyedVolume {
    // The folder it is mounted at (VolumeFolder), or the first folder surveyed on it when that cannot be had.
    HV::DynamicString name;
    // The bytes free there (FreeSpaceOfVolume); none when they cannot be measured.
    HV::Optional<HV::u64> free;
};

// Which volume each folder lies on, grouped as OnSameVolume groups them: a folder whose volume cannot be told
// apart from the others' gets one of its own, as the run then counts its move as a copy.
struct VolumeSurvey {
    HV::DynamicArray<SurveyedVolume> volumes {HV::GeneralPurposeAllocator::Instance()};
    // The volume of the Downloads folder; none when the folder cannot be had.
    HV::Optional<HV::u32> downloads;
    // The volume of each kind's install folder; none for a kind without one.
    HV::Optional<HV::u32> kinds[k_component_kind_count];
};

// The surveys of page 3, made again whenever the folders change. The window starts them and reads the latest;
// each survey's thread stores its result here if no later survey has stored one, then tells the listener.
struct VolumeSurveys {
    HV::Mutex mutex;
    // Under `mutex`: the latest survey stored and its number (0: none yet).
    VolumeSurvey latest;
    HV::u64 latest_number = 0;
    // Main thread: the number of the last survey started.
    HV::u64 started = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Implemented once (room_totals.cpp)

// Surveys `downloads` and each kind's install folder in `kind_folders` (an empty text for a kind without one).
// Makes file-system calls: for a worker thread.
void SurveyVolumes(HV::String downloads, HV::Span<const HV::String> kind_folders, VolumeSurvey& survey);

// Main thread: starts a survey ("Volume survey" thread) of the Downloads folder and the install folders as they
// are now; once it has stored its result, `listener` is told.
void StartVolumeSurvey(VolumeSurveys& surveys, WorkerListener listener);

// A copy of the latest survey stored in `surveys`; false while there is none.
bool CopyLatestSurvey(VolumeSurveys& surveys, VolumeSurvey& copy);

// The totals for the ticked components of `list`, one line each, by the rules of room.h:
//   "Download: 1.50 GB", what the downloads write;
//   with a survey and anything ticked, for each volume the ticked components use, "On /home (Downloads, Library): 3.20 GB needed,
//   120 GB free", with "at least" before the need when an archive whose unpacked size is unknown writes there,
//   and ": not enough space" after it when the need is more than is free;
//   "Strings Library's unpacked size is checked after its download." for such archives.
// `kept_bytes` gives what an earlier run kept of a component's download (KeptDownloadBytes in the program).
HV::DynamicString RoomTotalsText(HV::Span<const Component> list, const VolumeSurvey* survey,
                                 HV::u64 (*kept_bytes)(const Component&));
