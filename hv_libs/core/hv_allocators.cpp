// The allocators: heap, pages, arena, bump region, fixed buffer, and the per-thread default and scratch.
#include "hv_libs/core/hv_allocators.h"

#include <cstring>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_never_destroyed.h"
#include "hv_libs/core/hv_stacktrace.h"

namespace HV {

namespace {

constexpr u64 AlignUp(u64 value, u64 alignment) { return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment; }

// What malloc guarantees on every supported platform.
constexpr u64 k_heap_alignment = 16;

bool IsAligned(const void* p, u64 alignment) { return alignment <= 1 || ((uintptr_t)p % alignment) == 0; }

void CopyLiveBytes(const AllocateCommand& command, void* destination) {
    if (!command.bytes_in_use || !command.existing_block.data) return;
    if (command.relocate)
        command.relocate(destination, command.existing_block.data, command.bytes_in_use);
    else
        std::memcpy(destination, command.existing_block.data, command.bytes_in_use);
}

} // namespace

Span<u8> Allocator::Shrink(Span<u8> block, u64 new_size) {
    if (new_size > block.size) return block;
    return {block.data, new_size};
}

Span<u8> Allocator::AllocateZeroed(u64 size) {
    if (size == 0) return {};
    auto block = AllocateRaw({}, size, 1);
    block = Shrink(block, size);
    std::memset(block.data, 0, size);
    return block;
}

// ---------------------------------------------------------------------------------------------------------
// Heap

// realloc keeps only the heap's own alignment, so a block that needs more always moves to a new aligned block.
Span<u8> GeneralPurposeAllocator::AllocateRaw(const AllocateCommand& command, u64 size, u64 alignment) {
    if (size == 0) {
        if (command.existing_block.size) Free(command.existing_block);
        return {};
    }
    void* result;
    if (!command.existing_block.data) {
        result = platform::HeapAllocate(size, alignment);
    } else if (command.relocate || alignment > k_heap_alignment) {
        result = platform::HeapAllocate(size, alignment);
        if (result) {
            CopyLiveBytes(command, result);
            Free(command.existing_block);
        }
    } else {
        result = platform::HeapReallocate(command.existing_block.data, size);
    }
    if (!result) HV_ASSERT_NOT_REACHED("malloc failed");
    return {(u8*)result, size};
}

void GeneralPurposeAllocator::Free(Span<u8> block) { platform::HeapFree(block.data); }

// The process-wide instances are never destroyed: threads may still use them while the process ends.
GeneralPurposeAllocator& GeneralPurposeAllocator::Instance() {
    static NeverDestroyed<GeneralPurposeAllocator> instance;
    return instance.Get();
}

// ---------------------------------------------------------------------------------------------------------
// Pages

u64 PageAllocator::PageSize() {
    static u64 const page_size = platform::SystemPageSize();
    return page_size;
}

Span<u8> PageAllocator::AllocateRaw(const AllocateCommand& command, u64 size, u64) {
    if (size == 0) {
        if (command.existing_block.size) Free(command.existing_block);
        return {};
    }
    if (command.existing_block.data && command.existing_block.size >= size) return command.existing_block;
    size = AlignUp(size, PageSize());
    void* mem = platform::ReservePages(size);
    HV_ASSERT(mem != nullptr, "VirtualAlloc failed");
    m_live_blocks.fetch_add(1, std::memory_order_relaxed);
    if (command.existing_block.data) {
        CopyLiveBytes(command, mem);
        Free(command.existing_block);
    }
    return {(u8*)mem, size};
}

// A shrunk block still owns its whole reservation, which is rounded up to whole pages again here.
// FIXME: a block shrunk by more than a page releases only its first pages on Linux (munmap needs the length
// that VirtualFree does not); nothing in the system shrinks page blocks that far today.
void PageAllocator::Free(Span<u8> block) {
    if (!block.data) return;
    platform::ReleasePages(block.data, AlignUp(block.size ? block.size : 1, PageSize()));
    m_live_blocks.fetch_sub(1, std::memory_order_relaxed);
}

PageAllocator& PageAllocator::Instance() {
    static NeverDestroyed<PageAllocator> instance;
    return instance.Get();
}

// ---------------------------------------------------------------------------------------------------------
// Bump region

Span<u8> BumpRegion::TryAllocate(const AllocateCommand& command, u64 size, u64 alignment) {
    Span<u8> const existing = command.existing_block;
    u8* const region_start = memory.data;

    // The most recent block grows or shrinks where it stands.
    if (IsMostRecent(existing) && IsAligned(existing.data, alignment)) {
        u64 const offset = (u64)(existing.data - region_start);
        if (offset + size <= memory.size) {
            used = offset + size;
            return {existing.data, size};
        }
        return {};
    }

    if (existing.data && existing.size >= size && IsAligned(existing.data, alignment)) return existing;

    u64 const start = AlignUp((u64)(uintptr_t)(region_start + used), alignment) - (u64)(uintptr_t)region_start;
    if (start + size > memory.size) return {};
    u8* const result = region_start + start;
    used = start + size;
    CopyLiveBytes(command, result);
    return {result, size};
}

Span<u8> BumpRegion::Shrink(Span<u8> block, u64 new_size) {
    if (new_size > block.size) return block;
    if (IsMostRecent(block)) used -= block.size - new_size;
    return {block.data, new_size};
}

void BumpRegion::Free(Span<u8> block) {
    if (IsMostRecent(block)) used -= block.size;
}

Span<u8> AllocateInRegionOrFallback(BumpRegion& region, Allocator* fallback, const AllocateCommand& command,
                                    u64 size, u64 alignment) {
    if (size == 0) {
        if (region.Contains(command.existing_block))
            region.Free(command.existing_block);
        else if (fallback && command.existing_block.data)
            fallback->Free(command.existing_block);
        return {};
    }

    bool const existing_in_region = region.Contains(command.existing_block);
    auto result = region.TryAllocate(command, size, alignment);
    if (result.data) {
        // A block that came from the fallback and has moved into the region goes back to the fallback.
        if (command.existing_block.data && !existing_in_region && result.data != command.existing_block.data && fallback)
            fallback->Free(command.existing_block);
        return result;
    }

    if (!fallback) return {};
    if (!existing_in_region) return fallback->AllocateRaw(command, size, alignment);

    // The live bytes move from the region to the fallback's new block.
    result = fallback->AllocateRaw({}, size, alignment);
    CopyLiveBytes(command, result.data);
    region.Free(command.existing_block);
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Arena

ArenaAllocator::ArenaAllocator(ArenaAllocator&& other)
    : m_newest(other.m_newest), m_used(other.m_used), m_parent(other.m_parent) {
    other.m_newest = nullptr;
    other.m_used = 0;
}

ArenaAllocator& ArenaAllocator::operator=(ArenaAllocator&& other) {
    if (this == &other) return *this;
    FreeAll();
    m_newest = other.m_newest;
    m_used = other.m_used;
    m_parent = other.m_parent;
    other.m_newest = nullptr;
    other.m_used = 0;
    return *this;
}

BumpRegion ArenaAllocator::NewestRegion() const {
    if (!m_newest) return {};
    return {{(u8*)(m_newest + 1), m_newest->total_size - sizeof(BlockHeader)}, m_used};
}

void ArenaAllocator::AddBlock(u64 usable_size) {
    auto memory = m_parent->Allocate(usable_size + sizeof(BlockHeader), 16);
    auto* header = (BlockHeader*)memory.data;
    header->previous = m_newest;
    header->total_size = usable_size + sizeof(BlockHeader);
    m_newest = header;
    m_used = 0;
}

Span<u8> ArenaAllocator::AllocateRaw(const AllocateCommand& command, u64 size, u64 alignment) {
    if (size == 0) return {};
    if (!m_newest) AddBlock(size > 64 ? size : 64);

    BumpRegion region = NewestRegion();
    auto result = region.TryAllocate(command, size, alignment);
    if (!result.data) {
        u64 usable = NewestBlockUsableSize();
        usable += usable / 2;
        if (usable < size) usable = size;
        if (usable < 64) usable = 64;
        // Room for aligning the start inside the new block.
        if (alignment > 16) usable += alignment;
        AddBlock(usable);
        region = NewestRegion();
        result = region.TryAllocate(command, size, alignment);
    }
    m_used = region.used;
    return result;
}

Span<u8> ArenaAllocator::Shrink(Span<u8> block, u64 new_size) {
    BumpRegion region = NewestRegion();
    auto result = region.Shrink(block, new_size);
    m_used = region.used;
    return result;
}

void ArenaAllocator::Free(Span<u8> block) {
    BumpRegion region = NewestRegion();
    region.Free(block);
    m_used = region.used;
}

void ArenaAllocator::FreeAll() {
    while (m_newest) {
        BlockHeader* previous = m_newest->previous;
        m_parent->Free({(u8*)m_newest, m_newest->total_size});
        m_newest = previous;
    }
    m_used = 0;
}

// ---------------------------------------------------------------------------------------------------------
// Lazily reserved bump region

// Fallback blocks carry this header just before the memory handed out, newest first in a list.
struct LazyAllocatedBumpAllocator::FallbackNode {
    FallbackNode* older;
    FallbackNode* newer;
    Span<u8> raw;
    u64 serial;
    u64 user_size;
    u64 padding[2];
};
static_assert(sizeof(LazyAllocatedBumpAllocator::Mark) == 16);

// A thread's scratch allocator dies with the thread, but code running later in the thread's exit (other
// thread-local or static destructors) may still ask for it; it then starts again from an empty state rather
// than touching the released region.
LazyAllocatedBumpAllocator::~LazyAllocatedBumpAllocator() {
    ResetTo({0, 0});
    if (m_region.memory.data) PageAllocator::Instance().Free(m_region.memory);
    m_region = {};
}

void LazyAllocatedBumpAllocator::Preallocate() {
    if (!m_region.memory.data) m_region.memory = PageAllocator::Instance().Allocate(m_region_size, 16);
}

// The block's own header is not read: a block whose scope has ended went back to the fallback with its
// header (page memory is unmapped then), and freeing it late must do nothing. Only blocks still in the list are
// ours. The list holds the few large temporaries of the open scopes, so walking it is cheap.
// FIXME: a late free of a block whose address the fallback has since handed out again releases the newer
// block, as a late free inside the region gives back the newer block at the same place.
LazyAllocatedBumpAllocator::FallbackNode* LazyAllocatedBumpAllocator::NodeOf(Span<u8> block) const {
    if (!block.data || m_region.Contains(block)) return nullptr;
    auto* const header = (FallbackNode*)(block.data - sizeof(FallbackNode));
    for (FallbackNode* node = m_fallback_blocks; node; node = node->older)
        if (node == header) return node;
    return nullptr;
}

Span<u8> LazyAllocatedBumpAllocator::FallbackAllocate(u64 size, u64 alignment) {
    u64 const header = AlignUp(sizeof(FallbackNode), alignment > 16 ? alignment : 16);
    auto raw = m_fallback->Allocate(size + header, alignment > 16 ? alignment : 16);
    u8* user = raw.data + header;
    auto* node = (FallbackNode*)(user - sizeof(FallbackNode));
    node->raw = raw;
    node->serial = ++m_fallback_serial;
    node->user_size = size;
    node->older = m_fallback_blocks;
    node->newer = nullptr;
    if (m_fallback_blocks) m_fallback_blocks->newer = node;
    m_fallback_blocks = node;
    return {user, size};
}

void LazyAllocatedBumpAllocator::FallbackFree(Span<u8> block) {
    FallbackNode* node = NodeOf(block);
    if (!node) return;
    if (node->newer)
        node->newer->older = node->older;
    else
        m_fallback_blocks = node->older;
    if (node->older) node->older->newer = node->newer;
    m_fallback->Free(node->raw);
}

Span<u8> LazyAllocatedBumpAllocator::AllocateRaw(const AllocateCommand& command, u64 size, u64 alignment) {
    Preallocate();
    if (size == 0) {
        Free(command.existing_block);
        return {};
    }

    bool const existing_in_region = m_region.Contains(command.existing_block);
    auto result = m_region.TryAllocate(command, size, alignment);
    if (result.data) {
        if (command.existing_block.data && !existing_in_region && result.data != command.existing_block.data)
            FallbackFree(command.existing_block);
        return result;
    }
    if (!m_fallback) return {};

    FallbackNode* node = NodeOf(command.existing_block);
    if (node && node->user_size >= size && IsAligned(command.existing_block.data, alignment))
        return {command.existing_block.data, node->user_size};
    result = FallbackAllocate(size, alignment);
    CopyLiveBytes(command, result.data);
    if (existing_in_region)
        m_region.Free(command.existing_block);
    else if (node)
        FallbackFree(command.existing_block);
    return result;
}

Span<u8> LazyAllocatedBumpAllocator::Shrink(Span<u8> block, u64 new_size) {
    if (m_region.Contains(block)) return m_region.Shrink(block, new_size);
    if (new_size > block.size) return block;
    return {block.data, new_size};
}

void LazyAllocatedBumpAllocator::Free(Span<u8> block) {
    if (!block.data) return;
    if (m_region.Contains(block))
        m_region.Free(block);
    else
        FallbackFree(block);
}

void LazyAllocatedBumpAllocator::ResetTo(Mark mark) {
    m_region.used = mark.used;
    while (m_fallback_blocks && m_fallback_blocks->serial > mark.fallback_serial) {
        FallbackNode* node = m_fallback_blocks;
        m_fallback_blocks = node->older;
        if (m_fallback_blocks) m_fallback_blocks->newer = nullptr;
        m_fallback->Free(node->raw);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Leak detection

struct LeakDetectingAllocator::Entry {
    Span<u8> block;
    DynamicString trace;
};

LeakDetectingAllocator::~LeakDetectingAllocator() {
    for (u64 i = 0; i < m_count; ++i)
        m_entries[i].~Entry();
    GeneralPurposeAllocator::Instance().Free({(u8*)m_entries, m_capacity * sizeof(Entry)});
}

Span<u8> LeakDetectingAllocator::AllocateRaw(const AllocateCommand& command, u64 size, u64 alignment) {
    if (size == 0) {
        Free(command.existing_block);
        return {};
    }
    auto& heap = GeneralPurposeAllocator::Instance();
    auto block = heap.AllocateRaw({}, size, alignment);
    auto trace = StacktraceString();
    DynamicString trace_text = trace.HasValue() ? trace.ReleaseValue() : DynamicString(heap);

    m_lock.Lock();
    if (m_count == m_capacity) {
        u64 const capacity = m_capacity ? m_capacity * 2 : 16;
        auto grown = heap.AllocateRaw({{(u8*)m_entries, m_capacity * sizeof(Entry)}, m_count * sizeof(Entry),
                                       &RelocateElements<Entry>},
                                      capacity * sizeof(Entry), alignof(Entry));
        m_entries = (Entry*)grown.data;
        m_capacity = capacity;
    }
    new (m_entries + m_count++) Entry {block, std::move(trace_text)};
    m_lock.Unlock();

    std::memset(block.data, 0xCD, size);
    if (command.existing_block.data) {
        CopyLiveBytes(command, block.data);
        Free(command.existing_block);
    }
    return block;
}

void LeakDetectingAllocator::Free(Span<u8> block) {
    if (!block.data) return;
    // The record goes before the memory: freed first, the address could be handed to another thread and
    // recorded again before we remove it, and its new record would be lost.
    m_lock.Lock();
    u64 kept = 0;
    for (u64 i = 0; i < m_count; ++i) {
        if (m_entries[i].block.data == block.data) {
            m_entries[i].~Entry();
            continue;
        }
        if (kept != i) {
            new (m_entries + kept) Entry(std::move(m_entries[i]));
            m_entries[i].~Entry();
        }
        ++kept;
    }
    m_count = kept;
    m_lock.Unlock();
    GeneralPurposeAllocator::Instance().Free(block);
}

u64 LeakDetectingAllocator::LiveBlockCount() {
    m_lock.Lock();
    u64 const count = m_count;
    m_lock.Unlock();
    return count;
}

Span<u8> LeakDetectingAllocator::LiveBlock(u64 index) {
    m_lock.Lock();
    Span<u8> const block = index < m_count ? m_entries[index].block : Span<u8> {};
    m_lock.Unlock();
    return block;
}

void LeakDetectingAllocator::CopyTrace(u64 index, DynamicString& out) {
    m_lock.Lock();
    if (index < m_count) out.AppendSpan(m_entries[index].trace.Items());
    m_lock.Unlock();
}

// ---------------------------------------------------------------------------------------------------------
// Per-thread allocators

namespace {

thread_local Allocator* t_default_allocator = nullptr;

} // namespace

Allocator& DefaultAllocator() {
    if (!t_default_allocator) t_default_allocator = &GeneralPurposeAllocator::Instance();
    return *t_default_allocator;
}

void SetDefaultAllocator(Allocator& allocator) { t_default_allocator = &allocator; }

// The scratch allocator lives on the heap and only a pointer in thread-local storage: a thread_local object with a
// destructor is not safe everywhere (mingw-w64 frees a thread's emulated TLS block before or while it runs such
// destructors, and threads that the system starts for us, such as WinHTTP's, end in ways we do not control), so
// the system's own per-thread clean-up destroys it instead.
LazyAllocatedBumpAllocator& ScratchAllocator() {
    thread_local LazyAllocatedBumpAllocator* t_scratch = nullptr;
    if (!t_scratch) {
        t_scratch = GeneralPurposeAllocator::Instance().New<LazyAllocatedBumpAllocator>(
            k_default_scratch_region_size, &PageAllocator::Instance());
        platform::ReleaseAtThreadExit(t_scratch, [](void* scratch) {
            GeneralPurposeAllocator::Instance().Delete((LazyAllocatedBumpAllocator*)scratch);
        });
    }
    return *t_scratch;
}

} // namespace HV
