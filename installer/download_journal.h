// The journal of a run folder: which process owns the folder, and what each of its downloads is and how far it has
// got, so that a later process can tell whether the folder is still in use and continue what it holds. Written
// whole at each change (never per chunk: the bytes a download holds are read from its file), atomically, so that a
// process killed at any moment leaves the journal before or after the change; anything else found under its name
// is simply no readable journal.
#pragma once

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_json_reader.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_process_identity.h"
#include "installer/component.h"

// The journal's file in its run folder.
inline constexpr HV::String k_journal_file_name = "journal.json"_s;

enum class JournaledState : HV::u8 {
    // Its bytes so far are in "<destination>.download".
    PartWay = 0,
    // Whole at its destination, not installed.
    Finished = 1,
};

// One download of the run, as the server described its component, and where it stands.
struct JournaledDownload {
    HV::DynamicString file_name {HV::GeneralPurposeAllocator::Instance()};
    ComponentKind kind = ComponentKind::Vst2_64bit;
    HV::Optional<HV::Version> version;
    // The size the server announced.
    HV::u64 size = 0;
    HV::DynamicString url {HV::GeneralPurposeAllocator::Instance()};
    // What a ranged request names in If-Range to continue the part-way bytes; empty when there is none.
    HV::DynamicString validator {HV::GeneralPurposeAllocator::Instance()};
    // 64 hexadecimal digits, or empty when the server announced no checksum.
    HV::DynamicString sha256 {HV::GeneralPurposeAllocator::Instance()};
    // "<component index>/<file name>" inside the run folder, joined with "/" (JournalDestination).
    HV::DynamicString destination {HV::GeneralPurposeAllocator::Instance()};
    JournaledState state = JournaledState::PartWay;
    // For a finished download: the file's size when it finished, which it must still have to be taken as it is.
    HV::u64 finished_bytes = 0;
};

struct DownloadJournal {
    HV::ProcessIdentity owner;
    HV::DynamicArray<JournaledDownload> downloads {HV::GeneralPurposeAllocator::Instance()};
};

// ---------------------------------------------------------------------------------------------------------
// Implemented once (download_journal.cpp)

// The journal as the file holds it: JSON written with tabs, for a support person to read.
HV::DynamicString JournalText(const DownloadJournal& journal, HV::Allocator& allocator);

// The journal `text` holds, or none when it is not one whole journal of this installer's: not JSON, cut short
// anywhere, of another format, or with a member missing or unusable (a destination that is not "<index>/<file
// name>" with a plain file name, a kind or state this installer does not know, a checksum that is not 64
// hexadecimal digits, one destination twice). What it holds comes from the general-purpose allocator.
HV::Optional<DownloadJournal> ReadJournalText(HV::String text);

// Writes the journal into `run_folder`, replacing the one there atomically (ReplaceFile).
HV::Outcome<void> WriteJournal(HV::String run_folder, const DownloadJournal& journal);
// The journal in `run_folder`; none when there is no readable one.
HV::Optional<DownloadJournal> ReadJournal(HV::String run_folder);

// Whether `name` is the journal's file name or that of a temporary that writing it makes beside it.
bool IsJournalFileName(HV::String name);

// Whether `name` is that of a component's folder in a run folder: its index in the list, in at most nine digits.
bool IsComponentFolderName(HV::String name);
// "<index>/<file name>": where the run puts the download of the component at `index` of the list.
HV::DynamicString JournalDestination(HV::u64 index, HV::String file_name, HV::Allocator& allocator);
