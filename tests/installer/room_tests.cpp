// The room a run takes on each volume: the downloads, then each component's unpacking, archive deletion and move, in
// the run's order, as page 3 adds them up and the run checks them step by step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/room.h"

using namespace HV;

namespace {

// download_bytes is what is still to fetch and file_size the whole file, so a part kept from an
// earlier run makes the first smaller: 40 of 100 peaks at 40.
struct Item {
    u64 download_bytes;
    u64 file_size;
    bool archive;
    Optional<u64> unpacked_size;
    // Its install folder's volume: 0 is that of Downloads.
    u32 volume;
};

// A move only copies when the install folder is on another volume than Downloads; on the same
// volume it is a rename and writes nothing.
ComponentRoom RoomOf(const Item& item) {
    ComponentRoom room;
    room.download_bytes = item.download_bytes;
    room.file_size = item.file_size;
    room.archive = item.archive;
    room.unpacked_size = item.unpacked_size;
    room.move_copies = item.volume != 0;
    return room;
}

// 2^63, far above k_largest_room_size, so the sums must stop at the limit.
constexpr u64 k_huge = u64(1) << 63;

// Traced for a big archive last: both downloads take 600 on volume 0; the 500 file is copied to
// volume 1, leaving 100, and the archive unpacks 1000 beside its own download, so the peak is 1100
// and 500.
TEST(Room, PeaksPerVolumeFollowTheRunsSteps) {
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<u64> peaks;
    };
    std::vector<Case> const cases = {
        {"nothing", {}, {0, 0}},
        {"a file renamed into place", {{100, 100, false, {}, 0}}, {100, 0}},
        {"a file copied to another volume", {{100, 100, false, {}, 1}}, {100, 100}},
        {"an archive unpacked beside itself, then renamed", {{100, 100, true, 300, 0}}, {400, 0}},
        {"an archive unpacked, then copied away", {{100, 100, true, 300, 1}}, {400, 300}},
        {"the second archive unpacks once the first is deleted",
         {{100, 100, true, 300, 0}, {50, 50, true, 80, 0}},
         {450, 0}},
        {"two archives copied to one volume",
         {{100, 100, true, 300, 1}, {200, 200, true, 250, 1}},
         {600, 550}},
        {"a big archive first", {{100, 100, true, 1000, 0}, {500, 500, false, {}, 1}}, {1600, 500}},
        {"a big archive last", {{500, 500, false, {}, 1}, {100, 100, true, 1000, 0}}, {1100, 500}},
        {"a download of which an earlier run kept part", {{40, 100, false, {}, 0}}, {40, 0}},
        {"an archive of which an earlier run kept part", {{40, 100, true, 300, 0}}, {340, 0}},
        {"an archive of unknown unpacked size counts its download only", {{100, 100, true, {}, 1}}, {100, 0}},
        {"a third volume", {{100, 100, false, {}, 1}, {10, 10, false, {}, 2}}, {110, 100, 10}},
        {"absurd sizes stop at 1024 TB", {{k_huge, k_huge, true, k_huge, 1}}, {k_largest_room_size * 2, k_largest_room_size}},
        {"many absurd sizes still stop",
         std::vector<Item>(300, {k_huge, k_huge, false, {}, 0}),
         {k_largest_room_size, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ComponentRoom> rooms;
        std::vector<u32> volumes;
        for (auto const& item : c.items) {
            rooms.push_back(RoomOf(item));
            volumes.push_back(item.volume);
        }
        // Filled with 12345 so that a slot the function leaves unwritten fails the check; there is
        // one slot per volume, slot 0 for Downloads.
        std::vector<u64> peaks(c.peaks.size(), 12345);
        // The Downloads volume is passed as 0, matching the Items' numbering.
        PeakRoomByVolume({rooms.data(), rooms.size()}, {volumes.data(), volumes.size()}, 0, {peaks.data(), peaks.size()});
        EXPECT_EQ(peaks, c.peaks);
    }
}

// The run checks each write of a step before the step: an archive's unpacked size beside its download, and in
// the install folder where the move copies; a file's size there where its move copies.
TEST(Room, AStepsWritesAreWhatTheRunChecks) {
    // The expected writes in the run's order, each a place and a signed byte count, negative where
    // a file is deleted.
    struct Case {
        const char* name;
        Item item;
        std::vector<std::pair<RoomPlace, s64>> changes;
    };
    std::vector<Case> const cases = {
        {"a file renamed", {100, 100, false, {}, 0}, {}},
        {"a file copied", {100, 100, false, {}, 1}, {{RoomPlace::InstallFolder, 100}, {RoomPlace::Downloads, -100}}},
        {"an archive renamed", {100, 100, true, 300, 0}, {{RoomPlace::Downloads, 300}, {RoomPlace::Downloads, -100}}},
        {"an archive copied",
         {100, 100, true, 300, 1},
         {{RoomPlace::Downloads, 300},
          {RoomPlace::Downloads, -100},
          {RoomPlace::InstallFolder, 300},
          {RoomPlace::Downloads, -300}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Four slots hold the longest case, an archive unpacked and then copied away.
        RoomChange changes[4];
        u32 const count = InstallChanges(RoomOf(c.item), changes);
        std::vector<std::pair<RoomPlace, s64>> made;
        for (u32 i = 0; i < count; ++i)
            made.emplace_back(changes[i].place, changes[i].bytes);
        EXPECT_EQ(made, c.changes);
    }
    // The first alone counts only its 40 bytes still to fetch; with the two huge downloads added,
    // the sum stops at k_largest_room_size.
    std::vector<ComponentRoom> const downloads = {RoomOf({40, 100, false, {}, 0}), RoomOf({k_huge, k_huge, true, {}, 0}),
                                                  RoomOf({k_huge, k_huge, true, {}, 0})};
    EXPECT_EQ(DownloadsRoom({downloads.data(), 1}), 40u);
    EXPECT_EQ(DownloadsRoom({downloads.data(), downloads.size()}), k_largest_room_size);
}

} // namespace
