// Ranged requests for the zip archives' ends and directories, on threads of their own, within a time limit.
#include "installer/unpacked_size_probe.h"

#include <atomic>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_threading.h"
#include "hv_libs/core/hv_time.h"
#include "hv_libs/core/hv_web.h"
#include "installer/archive_extraction.h"
#include "installer/display_texts.h"
#include "installer/zip_directory.h"

using namespace HV;

namespace {

ErrorCode NotAZip() { return HV_ERROR(UnknownFileType, "FindZipDirectory"); }

// One archive's measurement.
struct Probe {
    DynamicString url {GeneralPurposeAllocator::Instance()};
    // Written by the probe's thread before `done`.
    Outcome<u64> size {u64(0)};
    std::atomic<bool> done {false};
};

// The measurements of one list, shared by the waiting thread and every probe's: the last of them to let go frees
// it, so that a probe that outlives the wait still has its record and the semaphore it signals.
struct ProbeSet {
    Semaphore finished;
    std::atomic<u32> holders {1};
    // One per component of the list, null for those that are no zip archive; never moved once the probes run.
    DynamicArray<Probe*> probes {GeneralPurposeAllocator::Instance()};

    ~ProbeSet() {
        for (Probe* probe : probes)
            if (probe) GeneralPurposeAllocator::Instance().Delete(probe);
    }
};

void LetGo(ProbeSet* set) {
    if (set->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) GeneralPurposeAllocator::Instance().Delete(set);
}

// The probe's size for `component`, or a log line saying why it has none.
void TakeMeasurement(Component& component, const Probe& probe, u32 time_limit_ms) {
    if (probe.done.load(std::memory_order_acquire) && !probe.size.HasError()) {
        component.unpacked_size = probe.size.Value();
        return;
    }
    DynamicString const name = ComponentName(component);
    DynamicString const reason = probe.done.load(std::memory_order_acquire)
                                     ? Format("{}"_s, probe.size.Error())
                                     : Format("not measured within {} ms"_s, time_limit_ms);
    Log(Format("The unpacked size of {} is checked after its download: {}"_s, name, reason).Items(), LogLevel::Warning);
}

} // namespace

Outcome<u64> RemoteArchiveUnpackedSize(String url) {
    Allocator& heap = GeneralPurposeAllocator::Instance();
    HV_TRY(auto tail, FetchByteRange(url, {.first = k_nullopt, .count = k_zip_tail_size}, heap));
    auto const place = FindZipDirectory(tail.bytes.Items(), tail.file_size);
    if (!place) return NotAZip();
    if (place->offset >= tail.first) {
        auto const sum = SumZipEntrySizes(tail.bytes.Items().SubSpan(place->offset - tail.first, place->size), *place);
        if (!sum) return NotAZip();
        return sum.Value();
    }
    if (place->size == 0) return u64(0);
    HV_TRY(auto directory, FetchByteRange(url, {.first = place->offset, .count = place->size}, heap));
    // The archive must not have changed between the two answers.
    if (directory.file_size != tail.file_size) return InvalidServerResponse(HV_ERROR_CONTEXT("Content-Range"));
    auto const sum = SumZipEntrySizes(directory.bytes.Items(), *place);
    if (!sum) return NotAZip();
    return sum.Value();
}

void ProbeUnpackedSizes(Span<Component> list, u32 time_limit_ms) {
    auto* const set = GeneralPurposeAllocator::Instance().New<ProbeSet>();
    for (auto& component : list) {
        component.unpacked_size.Reset();
        Probe* probe = nullptr;
        if (IsZipUrl(component.url.Items())) {
            probe = GeneralPurposeAllocator::Instance().New<Probe>();
            Assign(probe->url, component.url.Items());
        }
        set->probes.Append(probe);
    }
    u32 started = 0;
    for (Probe* probe : set->probes) {
        if (!probe) continue;
        ++started;
        set->holders.fetch_add(1, std::memory_order_relaxed);
        Thread thread;
        thread.Start(
            [set, probe] {
                probe->size = RemoteArchiveUnpackedSize(probe->url.Items());
                probe->done.store(true, std::memory_order_release);
                set->finished.Signal();
                LetGo(set);
            },
            "Archive probe"_s);
        thread.Detach();
    }

    s64 const deadline = MonotonicMicroseconds() + (s64)time_limit_ms * 1000;
    for (u32 waited = 0; waited < started; ++waited) {
        s64 const left = deadline - MonotonicMicroseconds();
        if (left <= 0 || !set->finished.TimedWait(left)) break;
    }
    for (u64 i = 0; i < list.size; ++i)
        if (Probe const* probe = set->probes[i]) TakeMeasurement(list[i], *probe, time_limit_ms);
    LetGo(set);
}
