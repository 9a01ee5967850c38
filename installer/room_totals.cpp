// The volume survey, its thread, and the totals text of page 3.
#include "installer/room_totals.h"

#include <utility>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_threading.h"
#include "installer/archive_extraction.h"
#include "installer/display_texts.h"
#include "installer/room.h"

using namespace HV;

namespace {

// Texts and runs that must outlive a scratch scope come from here: the survey runs, their folder
// copies and the surveyed volumes' names.
Allocator& LongLived() { return GeneralPurposeAllocator::Instance(); }

template <typename T>
bool Holds(Span<const T> items, T value) {
    for (T const& item : items)
        if (item == value) return true;
    return false;
}

// The volume `folder` lies on: one already surveyed that OnSameVolume matches, or a new one.
u32 VolumeOf(String folder, Span<const String> surveyed_folders, VolumeSurvey& survey) {
    for (u32 volume = 0; volume < surveyed_folders.size; ++volume) {
        auto const same = OnSameVolume(folder, surveyed_folders[volume]);
        if (!same.HasError() && same.Value()) return volume;
    }
    // The name starts as the folder itself and is replaced by the mount folder only when
    // VolumeFolder succeeds. `free` stays none when FreeSpaceOfVolume fails.
    SurveyedVolume added {.name = DynamicString(folder, LongLived()), .free = {}};
    if (auto mounted = VolumeFolder(folder); !mounted.HasError()) Assign(added.name, mounted.Value().Items());
    if (auto const free = FreeSpaceOfVolume(folder); !free.HasError()) added.free = free.Value();
    survey.volumes.Append(std::move(added));
    return (u32)survey.volumes.size - 1;
}

// What a survey's thread works from, copied on the main thread when it starts.
struct SurveyRun {
    VolumeSurveys* surveys;
    WorkerListener listener;
    // This is the value of `surveys.started` at the start. RunSurvey compares it with
    // `latest_number`, so an older survey that finishes late does not overwrite a newer one.
    u64 number;
    DynamicString kind_folders[k_component_kind_count];
};

void RunSurvey(SurveyRun& run) {
    // The survey is built without holding the mutex, because its file-system calls can take long.
    // The lock is taken only to store the result.
    VolumeSurvey survey;
    {
        // The folder views and the Downloads path live in scratch memory, which is released here.
        // The survey's volume names come from the long-lived allocator, so they outlive it.
        ScratchScope scratch;
        String folders[k_component_kind_count];
        for (u32 kind = 0; kind < k_component_kind_count; ++kind)
            folders[kind] = run.kind_folders[kind].Items();
        auto const downloads = KnownDirectory(KnownDirectoryType::Downloads, ""_s);
        // When Downloads cannot be had, an empty text is passed, which SurveyVolumes skips, so
        // `downloads` stays none.
        SurveyVolumes(downloads.HasError() ? String {} : downloads.Value().Items(), folders, survey);
    }
    {
        VolumeSurveys& surveys = *run.surveys;
        surveys.mutex.Lock();
        HV_DEFER { surveys.mutex.Unlock(); };
        // A later survey may have finished first: its folders are the ones the page shows now.
        if (run.number > surveys.latest_number) {
            surveys.latest = std::move(survey);
            surveys.latest_number = run.number;
        }
    }
    // The deferred unlock has already run at the end of the block above. The listener is told even
    // when this survey was dropped as stale.
    run.listener();
}

// "A", "A and B", "A, B and C".
void AppendNameList(DynamicString& out, Span<const DynamicString> names) {
    // For A, B and C: i=1 appends ", " and i=2 appends " and ", giving "A, B and C".
    for (u64 i = 0; i < names.size; ++i) {
        if (i > 0) Append(out, i + 1 == names.size ? " and "_s : ", "_s);
        Append(out, names[i].Items());
    }
}

// The line naming the archives whose unpacked size only their download tells.
void AppendUnknownArchives(DynamicString& text, Span<const DynamicString> names) {
    // No names append nothing.
    if (names.size == 1) {
        AppendFormat(text, "\n{}'s unpacked size is checked after its download."_s, names[0]);
    } else if (names.size > 1) {
        Append(text, "\nThe unpacked sizes of "_s);
        AppendNameList(text, names);
        Append(text, " are checked after their downloads."_s);
    }
}

// The ticked components as the room rules see them, with the volume each one's install folder lies on (the
// survey's count of volumes for one that has none: such a volume is counted but not shown).
struct TickedRooms {
    DynamicArray<const Component*> components;
    DynamicArray<ComponentRoom> rooms;
    DynamicArray<u32> install_volumes;
};

TickedRooms Ticked(Span<const Component> list, const VolumeSurvey* survey, u64 (*kept_bytes)(const Component&)) {
    TickedRooms ticked;
    // Index volumes.size lies past every surveyed volume. AppendVolumeLines makes `peaks` one
    // longer, so that slot is counted but never shown. Without a survey it is 0.
    u32 const no_volume = survey ? (u32)survey->volumes.size : 0;
    for (auto const& component : list) {
        if (!component.selected) continue;
        u32 install_volume = no_volume;
        if (survey && (u32)component.kind < k_component_kind_count && survey->kinds[(u32)component.kind])
            install_volume = survey->kinds[(u32)component.kind].Value();
        // A move is a rename only when both volumes are known and equal. Otherwise it counts as a
        // copy, for example for every component when there is no survey.
        bool const same_volume = survey && survey->downloads && install_volume == survey->downloads.Value();
        ticked.components.Append(&component);
        ticked.rooms.Append(ComponentRoom {.download_bytes = component.file_size - kept_bytes(component),
                                           .file_size = component.file_size,
                                           .archive = IsZipUrl(component.url.Items()),
                                           .unpacked_size = component.unpacked_size,
                                           .move_copies = !same_volume});
        ticked.install_volumes.Append(install_volume);
    }
    return ticked;
}

// One line per volume that the ticked components write on, the Downloads volume first.
void AppendVolumeLines(DynamicString& text, const TickedRooms& ticked, const VolumeSurvey& survey) {
    // The only caller checks `downloads` first.
    u32 const downloads = survey.downloads.Value();
    DynamicArray<u64> peaks;
    peaks.Resize(survey.volumes.size + 1);
    PeakRoomByVolume(ticked.rooms.Items(), ticked.install_volumes.Items(), downloads, peaks.Items());

    DynamicArray<u32> shown;
    // Downloads comes first even when no install folder lies on its volume. The other volumes
    // follow in order of first appearance. The unsurveyed index is left out by the size check.
    shown.Append(downloads);
    for (u32 volume : ticked.install_volumes)
        if (volume < survey.volumes.size && !Holds<u32>(shown.Items(), volume)) shown.Append(volume);
    for (u32 volume : shown) {
        DynamicString places;
        bool partly_unknown = false;
        if (volume == downloads) Append(places, "Downloads"_s);
        DynamicArray<ComponentKind> kinds;
        for (u64 i = 0; i < ticked.rooms.size; ++i) {
            auto const& room = ticked.rooms[i];
            // The Downloads volume takes every archive's unpacking. An install volume takes bytes
            // only when the move copies, because a rename writes nothing new. An unknown unpacked
            // size there turns the need into "at least".
            bool const writes_there = volume == downloads || (ticked.install_volumes[i] == volume && room.move_copies);
            if (room.archive && !room.unpacked_size && writes_there) partly_unknown = true;
            ComponentKind const kind = ticked.components[i]->kind;
            // Each kind is named once per volume. Example: "Downloads, Library".
            if (ticked.install_volumes[i] != volume || Holds<ComponentKind>(kinds.Items(), kind)) continue;
            kinds.Append(kind);
            AppendFormat(places, "{}{}"_s, places.size ? ", "_s : ""_s, ComponentKindName(kind));
        }
        SurveyedVolume const& surveyed = survey.volumes[volume];
        AppendFormat(text, "\nOn {} ({}): {}{} needed"_s, surveyed.name, places, partly_unknown ? "at least "_s : ""_s,
                     SizeText(peaks[volume]));
        // With no measure of free space, the line has neither free space nor a warning.
        if (!surveyed.free) continue;
        AppendFormat(text, ", {} free"_s, SizeText(surveyed.free.Value()));
        // The peak is compared, not a sum of the writes, because bytes freed earlier in the run
        // are room again for later steps.
        if (surveyed.free.Value() < peaks[volume]) Append(text, ": not enough space"_s);
    }
}

} // namespace

void SurveyVolumes(String downloads, Span<const String> kind_folders, VolumeSurvey& survey) {
    // The survey is cleared, so that one filled before keeps nothing stale.
    survey.volumes.Clear();
    survey.downloads.Reset();
    for (auto& kind : survey.kinds)
        kind.Reset();
    // The first folder surveyed on each volume, which the later ones are compared with.
    ScratchScope scratch;
    DynamicArray<String> surveyed_folders(scratch.Allocator());
    auto const place = [&](String folder) {
        u32 const volume = VolumeOf(folder, surveyed_folders.Items(), survey);
        // VolumeOf appended a volume exactly when the index equals this count. This keeps
        // `surveyed_folders` in step with `survey.volumes`, which was cleared above.
        if (volume == surveyed_folders.size) surveyed_folders.Append(folder);
        return volume;
    };
    // Downloads is placed first, so when present it is volume 0 and the install folders are
    // compared with it.
    if (downloads.size) survey.downloads = place(downloads);
    for (u32 kind = 0; kind < kind_folders.size && kind < k_component_kind_count; ++kind)
        if (kind_folders[kind].size) survey.kinds[kind] = place(kind_folders[kind]);
}

void StartVolumeSurvey(VolumeSurveys& surveys, WorkerListener listener) {
    // `started` is raised on the main thread only, which gives each run a larger number. The
    // thread owns `run` and deletes it after the survey.
    auto* run = LongLived().New<SurveyRun>(SurveyRun {&surveys, listener, ++surveys.started, {}});
    for (u32 kind = 0; kind < k_component_kind_count; ++kind) {
        run->kind_folders[kind] = DynamicString(LongLived());
        // A kind without a location keeps an empty text, and SurveyVolumes then leaves its volume
        // none.
        if (install_locations[kind]) Assign(run->kind_folders[kind], install_locations[kind]->Items());
    }
    Thread thread;
    thread.Start(
        [run] {
            RunSurvey(*run);
            LongLived().Delete(run);
        },
        "Volume survey"_s);
    // Nothing joins the detached thread, so `surveys` must outlive every survey started on it.
    thread.Detach();
}

bool CopyLatestSurvey(VolumeSurveys& surveys, VolumeSurvey& copy) {
    surveys.mutex.Lock();
    HV_DEFER { surveys.mutex.Unlock(); };
    // `copy` is left untouched when nothing has been stored yet.
    if (surveys.latest_number == 0) return false;
    copy.volumes.Clear();
    for (auto const& volume : surveys.latest.volumes)
        copy.volumes.Append(SurveyedVolume {DynamicString(volume.name.Items(), *copy.volumes.allocator), volume.free});
    copy.downloads = surveys.latest.downloads;
    for (u32 kind = 0; kind < k_component_kind_count; ++kind)
        copy.kinds[kind] = surveys.latest.kinds[kind];
    return true;
}

DynamicString RoomTotalsText(Span<const Component> list, const VolumeSurvey* survey,
                             u64 (*kept_bytes)(const Component&)) {
    TickedRooms const ticked = Ticked(list, survey, kept_bytes);
    // The Download line is always written, even with nothing ticked, when it is SizeText(0).
    DynamicString text = Format("Download: {}"_s, SizeText(DownloadsRoom(ticked.rooms.Items())));
    // Volume lines need the Downloads volume and at least one ticked component. The
    // unknown-archives line follows either way.
    if (survey && survey->downloads && ticked.rooms.size) AppendVolumeLines(text, ticked, *survey);

    DynamicArray<DynamicString> unknown;
    for (u64 i = 0; i < ticked.rooms.size; ++i)
        if (ticked.rooms[i].archive && !ticked.rooms[i].unpacked_size)
            unknown.Append(ComponentName(*ticked.components[i]));
    AppendUnknownArchives(text, unknown.Items());
    return text;
}
