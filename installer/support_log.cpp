// The installer's story in its log, line by line.
#include "installer/support_log.h"

#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_json_reader.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_threading.h"
#include "hv_libs/core/hv_time.h"
#include "hv_libs/core/hv_web.h"
#include "installer/archive_extraction.h"
#include "installer/display_texts.h"
#include "installer/download_link_endpoint.h"
#include "installer/installer.h"

using namespace HV;

namespace {

// Every line goes out at Info level; only LogRunEnd picks a level of its own.
void LogLine(const DynamicString& line) { Log(line.Items(), LogLevel::Info); }

// Elapsed monotonic ticks turned into seconds, e.g. 2500 ticks at 1000 per second gives 2.5.
double SecondsSince(s64 started_ticks) {
    return (double)(MonotonicTicks() - started_ticks) / (double)MonotonicTicksPerSecond();
}

// A size as the window shows it, with the exact count beside it where that differs: "1.50 MB (1572864 bytes)".
DynamicString SizeForLog(u64 bytes) {
    // Below 1024 bytes SizeText alone is used, with no count in brackets; 1572864 gets both.
    if (bytes < 1024) return SizeText(bytes);
    return Format("{} ({} bytes)"_s, SizeText(bytes), bytes);
}

// "1 file", "2 files".
DynamicString Counted(u64 count, String singular, String plural) {
    // Only a count of exactly 1 takes the singular, so 0 reads "0 files".
    return Format("{} {}"_s, count, count == 1 ? singular : plural);
}

// A value outside the three named statuses falls through the switch to the last line.
String StatusText(InstallStatus status) {
    switch (status) {
        case InstallStatus::Upgrade: return "an upgrade"_s;
        case InstallStatus::NotInstalled: return "not installed"_s;
        case InstallStatus::AlreadyInstalled: return "already installed"_s;
    }
    return "of unknown status"_s;
}

// An absent version is logged as "no version", so every offered component gets the same number of
// fields.
DynamicString VersionText(const Optional<Version>& version) {
    if (!version) return DynamicString("no version"_s);
    // Not a scratch scope of its own: the result may come from the scratch allocator, which closing one would free.
    FixedSizeAllocator<32> version_allocator(&GeneralPurposeAllocator::Instance());
    return Format("version {}"_s, FormatVersion(*version, version_allocator));
}

// Empty when the component has no location or its entry holds nothing; the log then shows an empty
// folder.
String InstallFolder(const Component& component) {
    if (!component.location || !*component.location) return {};
    return (*component.location)->Items();
}

} // namespace

// What cannot be typed yields all zeros. A non-directory counts as one file, with 0 bytes when its
// size cannot be read, or as nothing when it cannot be opened. A directory is walked recursively,
// each directory entry adding a folder and every other entry a file and its size.
ItemContents MeasureItem(String path) {
    ItemContents contents;
    auto const type = GetFileType(path);
    if (type.HasError()) return contents;
    if (type.Value() != FileType::Directory) {
        if (auto opened = OpenFile(path, "rb"_s); !opened.HasError()) {
            auto const size = opened.Value().FileSize();
            contents.files = 1;
            contents.bytes = size.HasError() ? 0 : size.Value();
        }
        return contents;
    }
    DefaultScratchScope scratch;
    auto listing = CreateRecursiveDirectoryIterator(path, "*"_s);
    if (listing.HasError()) return contents;
    // The result of Next is ignored; the loop ends only when the iterator reports it has ended.
    for (; !listing.Value().HasEnded(); (void)listing.Value().Next()) {
        auto const& entry = listing.Value().Entry();
        if (entry.type == FileType::Directory) {
            ++contents.folders;
            continue;
        }
        ++contents.files;
        contents.bytes += entry.size;
    }
    return contents;
}

void LogInstallerStart(String installer_version) {
    DefaultScratchScope scratch;
    LogLine(Format("Sabrel Installer v{}"_s, installer_version));
    LogLine(Format("Operating system: {}"_s, OperatingSystemName()));
    // Only the host is written, never the endpoint's path or query.
    DynamicString const endpoint = DownloadLinkEndpoint(scratch.Allocator());
    LogLine(Format("Download-link server: {}"_s, AddressHost(endpoint.Items())));
}

void LogOfferedComponents(Span<const Component> list) {
    DefaultScratchScope scratch;
    LogLine(Format("The server offered {}"_s, Counted(list.size, "component"_s, "components"_s)));
    for (auto const& component : list) {
        LogLine(Format("Offered: {} ({}), {}, {}, {}, {}"_s, ComponentName(component),
                       ComponentKindName(component.kind), VersionText(component.version),
                       SizeForLog(component.file_size), StatusText(component.status),
                       component.selected ? "ticked"_s : "not ticked"_s));
    }
}

// Ticked components are counted first, then one folder line is written per kind, taken from the
// first ticked component of that kind. For example, two ticked plug-ins and one ticked preset give
// two folder lines. Kinds beyond k_component_kind_count are skipped.
void LogRunStart(Span<const Component> list) {
    DefaultScratchScope scratch;
    u64 ticked = 0;
    for (auto const& component : list)
        ticked += component.selected ? 1 : 0;
    LogLine(Format("Installation started with {} of {} components ticked"_s, ticked, list.size));
    bool kind_logged[k_component_kind_count] = {};
    for (auto const& component : list) {
        auto const kind = (u32)component.kind;
        if (!component.selected || kind >= k_component_kind_count || kind_logged[kind]) continue;
        kind_logged[kind] = true;
        LogLine(Format("Install folder for {}: {}"_s, ComponentKindName(component.kind), InstallFolder(component)));
    }
}

void LogDownloadStart(const Component& component, u64 kept_bytes) {
    DefaultScratchScope scratch;
    DynamicString line = Format("Download started: {} from {}, {}"_s, ComponentName(component),
                                AddressForLog(component.url.Items(), scratch.Allocator()),
                                SizeForLog(component.file_size));
    // A kept_bytes of 0 leaves out the continuation clause.
    if (kept_bytes) AppendFormat(line, ", continuing from byte {} that a failed run kept"_s, kept_bytes);
    LogLine(line);
}

void LogUnpackStart(const Component& component) {
    DefaultScratchScope scratch;
    LogLine(Format("Unpacking {} into {}"_s, component.download_path, UnpackFolder(component.download_path)));
}

void LogUnpacked(const Component& component, s64 started_ticks) {
    // Taken before the folder is measured, so the walk in MeasureItem is not counted in the logged
    // time.
    double const seconds = SecondsSince(started_ticks);
    DefaultScratchScope scratch;
    String const folder = UnpackFolder(component.download_path);
    // Measured after unpacking, from the folder the archive was unpacked into.
    ItemContents const contents = MeasureItem(folder);
    LogLine(Format("Unpacked {} into {} in {.2} s: {} in {}, {}"_s, ComponentName(component), folder, seconds,
                   Counted(contents.files, "file"_s, "files"_s), Counted(contents.folders, "folder"_s, "folders"_s),
                   SizeForLog(contents.bytes)));
}

// The contents are measured by the caller; only files and bytes are logged, not folders.
void LogMoved(String source, String install_folder, const ItemContents& contents) {
    DefaultScratchScope scratch;
    LogLine(Format("Moved {} into {}: {}, {}"_s, source, install_folder, Counted(contents.files, "file"_s, "files"_s),
                   SizeForLog(contents.bytes)));
}

// One summary line comes first, then one line for each library in the order given.
void LogConfigurationWritten(String path, Span<const LibraryRecord> libraries, String version) {
    DefaultScratchScope scratch;
    LogLine(Format("Configuration written: {}, recording plug-in version {} and {}"_s, path, version,
                   Counted(libraries.size, "library"_s, "libraries"_s)));
    for (auto const& library : libraries)
        LogLine(Format("Library recorded: {} at {}"_s, library.name, library.path));
}

void LogPresetsFolderRecorded(String folder) {
    DefaultScratchScope scratch;
    LogLine(Format("Presets folder recorded: {}"_s, folder));
}

void LogRunEnd(RunOutcome outcome, s64 started_ticks) {
    // As in LogUnpacked, the time is read before any logging work.
    double const seconds = SecondsSince(started_ticks);
    DefaultScratchScope scratch;
    // Any outcome other than Succeeded or Cancelled reads "failed". Only success is logged at
    // Info; the others are logged at Warning.
    String const how = outcome == RunOutcome::Succeeded ? "succeeded"_s
                       : outcome == RunOutcome::Cancelled ? "was cancelled"_s
                                                          : "failed"_s;
    Log(Format("Installation {} after {.2} s"_s, how, seconds).Items(),
        outcome == RunOutcome::Succeeded ? LogLevel::Info : LogLevel::Warning);
}
