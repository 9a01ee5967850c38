// The room an installation takes on the volumes it writes: what each step of a run writes where and what it frees.
// The run checks each step against the room left before the step writes; page 3 adds the same steps up per volume
// before Install. One set of rules for both, so that the page and the run cannot disagree.
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_span.h"

// Where a step writes or frees: the Downloads folder (the run's folder there, with the archives' unpack folders
// beside their downloads), or the component's install folder.
enum class RoomPlace : HV::u8 { Downloads = 0, InstallFolder = 1 };

// One change a step makes to the room taken in a place: bytes written (positive) or freed (negative).
struct RoomChange {
    RoomPlace place;
    HV::s64 bytes;
};

// A selected component as far as room goes. Sizes beyond k_largest_room_size count as that.
struct ComponentRoom {
    // What its download still writes into Downloads: the file's size less what an earlier run kept of it.
    HV::u64 download_bytes = 0;
    // The whole download once it has arrived.
    HV::u64 file_size = 0;
    bool archive = false;
    // For an archive, what it unpacks to; none while that is unknown, and its unpacking then counts as nothing.
    HV::Optional<HV::u64> unpacked_size;
    // Whether moving the component into its install folder copies (another volume than Downloads, or one that
    // cannot be told apart from it) rather than renames.
    bool move_copies = false;
};

// The size every count stops at, 1024 TB (where SizeText has no words left): a server's absurd size can make a
// total large, never wrap it.
inline constexpr HV::u64 k_largest_room_size = 1ull << 50;

// Before anything is downloaded: what all the downloads write into Downloads.
HV::u64 DownloadsRoom(HV::Span<const ComponentRoom> components);

// The changes one component's installation makes once everything is downloaded, in the order the run makes them,
// written into `changes`; their count. An archive is unpacked beside its download (written in Downloads), the
// archive deleted (freed there), and the result moved into the install folder; a plain file is moved. A move
// that copies writes the bytes in the install folder, then frees them in Downloads; a rename changes nothing.
HV::u32 InstallChanges(const ComponentRoom& component, RoomChange (&changes)[4]);

// The most each volume holds of the run's writes at any moment, from the downloads to the last component moved:
// `peaks[v]` for volume v, where Downloads lies on `downloads_volume` and component i's install folder on
// `install_volumes[i]` (every index below peaks.size). Components are taken in order, as the run takes them.
void PeakRoomByVolume(HV::Span<const ComponentRoom> components, HV::Span<const HV::u32> install_volumes,
                      HV::u32 downloads_volume, HV::Span<HV::u64> peaks);
