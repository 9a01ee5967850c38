// What each step of a run writes and frees, and the peaks they add up to per volume.
#include "installer/room.h"

#include <algorithm>

using namespace HV;

namespace {

s64 Counted(u64 bytes) { return (s64)std::min(bytes, k_largest_room_size); }

} // namespace

u64 DownloadsRoom(Span<const ComponentRoom> components) {
    u64 total = 0;
    for (auto const& component : components)
        total = std::min(total + (u64)Counted(component.download_bytes), k_largest_room_size);
    return total;
}

u32 InstallChanges(const ComponentRoom& component, RoomChange (&changes)[4]) {
    u32 count = 0;
    s64 moved = Counted(component.file_size);
    if (component.archive) {
        moved = Counted(component.unpacked_size.ValueOr(0));
        changes[count++] = {RoomPlace::Downloads, moved};
        changes[count++] = {RoomPlace::Downloads, -Counted(component.file_size)};
    }
    if (component.move_copies) {
        changes[count++] = {RoomPlace::InstallFolder, moved};
        changes[count++] = {RoomPlace::Downloads, -moved};
    }
    return count;
}

void PeakRoomByVolume(Span<const ComponentRoom> components, Span<const u32> install_volumes, u32 downloads_volume,
                      Span<u64> peaks) {
    // Held bytes per volume since the run started; a volume may hold less than at the start (a kept part of a
    // download, deleted with its archive), so the count is signed. Each change is at most k_largest_room_size, and
    // the count stops far inside s64 however many changes there are.
    constexpr u64 k_most_volumes = 64;
    constexpr s64 k_held_limit = s64(1) << 62;
    s64 held[k_most_volumes] = {};
    u64 const volumes = std::min<u64>(peaks.size, k_most_volumes);
    auto const change = [&](u32 volume, s64 bytes) {
        if (volume >= volumes) return;
        held[volume] = std::clamp<s64>(held[volume] + bytes, -k_held_limit, k_held_limit);
        if (held[volume] > 0) peaks[volume] = std::max(peaks[volume], (u64)held[volume]);
    };
    for (auto& peak : peaks)
        peak = 0;
    change(downloads_volume, (s64)DownloadsRoom(components));
    for (u64 i = 0; i < components.size; ++i) {
        RoomChange changes[4];
        u32 const count = InstallChanges(components[i], changes);
        for (u32 c = 0; c < count; ++c)
            change(changes[c].place == RoomPlace::Downloads ? downloads_volume : install_volumes[i], changes[c].bytes);
    }
}
