// What the zip archives on the server unpack to, learnt before they are downloaded: each archive's end and central
// directory fetched with ranged requests, all archives at once, within a time limit.
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_span.h"
#include "installer/component.h"

// The sum of the unpacked sizes of the entries of the zip archive at `url`, on the calling thread: its last
// k_zip_tail_size bytes first, then its central directory's range when that tail does not hold all of it. Fails
// where the size cannot be known: the HTTP error of a server that ignores Range (status 200) or fails, the
// client's error, or UnknownFileType for an end that is not a zip archive's or a directory that claims what
// cannot be (see zip_directory.h).
HV::Outcome<HV::u64> RemoteArchiveUnpackedSize(HV::String url);

// Gives every zip component of `list` its `unpacked_size`, measured by RemoteArchiveUnpackedSize, each on a thread
// of its own ("Archive probe"), waiting at most `time_limit_ms` for all of them. A component whose size could not
// be measured, or not in time, keeps none, and a log line says why; a probe still running then goes on by
// itself and ends without touching the list.
void ProbeUnpackedSizes(HV::Span<Component> list, HV::u32 time_limit_ms);
