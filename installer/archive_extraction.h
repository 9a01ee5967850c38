// Unpacking a downloaded zip archive into the folder beside it, entry by entry, streamed from the file.
#pragma once

#include <atomic>

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_optional.h"
#include "installer/component.h"

// Whether the address names a zip archive: the last "/" piece before any "?" ends, from its first ".", in
// exactly ".zip" (case-sensitive). "…/Strings.zip?x=1" is one; "…/Strings.tar.zip" and "…/Strings.ZIP" are not.
bool IsZipUrl(HV::String url);

// The size of the pieces an entry is read and written in: the only memory that an entry's size could
// otherwise make grow. Exposed for the tests that check entries larger than it.
constexpr HV::u64 k_archive_chunk_size = 256 * 1024;

// Unpacks the archive at `component.download_path` into that path without its file name's extension ("…/Strings
// Library.zip" gives "…/Strings Library"), which becomes `component.install_source`, creating folders as needed.
// Entries are streamed in chunks of k_archive_chunk_size, so memory does not grow with the archive's or an
// entry's size. Entries whose name would place them outside that folder (absolute, a drive letter, a ".."
// component with "/" or "\" as separator) and link entries are refused, and nothing is written for them.
// True when every entry was written. Otherwise false, with `failure_message` replaced by the sentence for the
// user; the entries written before the failure stay in the folder, for the caller's clean-up to delete.
// When `cancel` is given and becomes true, the unpacking stops before the next entry or the next chunk of the
// entry it is writing: false without a message (`failure_message` is not touched), and what was written stays as
// after a failure.
bool ExtractArchive(Component& component, HV::DynamicString& failure_message,
                    const std::atomic<bool>* cancel = nullptr);

// The folder ExtractArchive unpacks the download at `download_path` into: the path without its file name's
// extension. A view into `download_path`.
HV::String UnpackFolder(HV::String download_path);

// The bytes the archive at `path` unpacks to, by the sizes its central directory gives its entries, found without
// unpacking anything. Nothing when the archive cannot be read that far; ExtractArchive then says why. A directory
// that lies can only make a check of room against this figure pass or fail wrongly: the unpacking writes what the
// entries really hold, no more.
HV::Optional<HV::u64> ArchiveUnpackedSize(HV::String path);
