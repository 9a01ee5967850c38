// The installer's story in its log, for the support person who reads it after a failed run: what this build is
// and where it runs, what the server offered, what the user chose, each file fetched, unpacked and moved, the
// configuration written and how the run ended. No line holds a ticket, a password, an account or an address's
// query (see AddressForLog).
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_span.h"
#include "installer/component.h"

struct LibraryRecord;

// What a file or folder holds: its files, its folders (itself not counted) and their bytes.
struct ItemContents {
    HV::u64 files = 0;
    HV::u64 folders = 0;
    HV::u64 bytes = 0;
};

// Measures the file or folder at `path`, links not followed; what cannot be read counts as nothing.
ItemContents MeasureItem(HV::String path);

// The start of the process: the installer's version as its title shows it, the operating system and the host of
// the download-link endpoint (never its path or query).
void LogInstallerStart(HV::String installer_version);

// Every component the server offered, once the preparer has placed them: kind, version, size, install status and
// whether it is ticked.
void LogOfferedComponents(HV::Span<const Component> list);

// The start of a run: the ticked components and the install folder of each kind the run will use.
void LogRunStart(HV::Span<const Component> list);

// One download as the run asks for it: its address for the log, its size as the server announced it, and the
// byte it continues from when a failed run kept part of it (`kept_bytes`, 0 for none).
void LogDownloadStart(const Component& component, HV::u64 kept_bytes);

// An archive about to be unpacked, and its result: what the unpack folder holds and the time since
// `started_ticks` (MonotonicTicks).
void LogUnpackStart(const Component& component);
void LogUnpacked(const Component& component, HV::s64 started_ticks);

// A file or unpacked folder moved into its install folder, with what it held (measured before the move, since
// the install folder may hold more of the user's).
void LogMoved(HV::String source, HV::String install_folder, const ItemContents& contents);

// The plug-in's configuration written: where, the libraries it records and the plug-in version it records.
void LogConfigurationWritten(HV::String path, HV::Span<const LibraryRecord> libraries, HV::String version);

// The presets folder the configuration now records, the one presets were installed to.
void LogPresetsFolderRecorded(HV::String folder);

enum class RunOutcome { Succeeded, Failed, Cancelled };

// The end of a run and the time since `started_ticks` (MonotonicTicks).
void LogRunEnd(RunOutcome outcome, HV::s64 started_ticks);
