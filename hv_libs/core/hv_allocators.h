// Allocators: every block of memory the core library's containers use comes from one of these.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_span.h"
#include "hv_libs/core/hv_spin_lock.h"

namespace HV {

template <typename T>
class DynamicArray;

// Constructs in place with parentheses when a constructor fits, else with braces: clang before 16 does not
// accept parentheses for aggregates.
template <typename T, typename... Args>
T* ConstructAt(void* memory, Args&&... args) {
    if constexpr (std::is_constructible_v<T, Args...>)
        return new (memory) T(std::forward<Args>(args)...);
    else
        return new (memory) T {std::forward<Args>(args)...};
}

// Moves `bytes` worth of live elements from `source` to `destination`. Null means a byte copy will do.
using RelocateFunction = void (*)(void* destination, void* source, u64 bytes);

struct AllocateCommand {
    Span<u8> existing_block {};
    u64 bytes_in_use = 0;
    RelocateFunction relocate = nullptr;
};

class Allocator {
  public:
    virtual ~Allocator() = default;
    // Allocates, grows, moves or frees: returns a block of at least `size` bytes aligned to `alignment`,
    // keeping the first `command.bytes_in_use` bytes of `command.existing_block`.
    virtual Span<u8> AllocateRaw(const AllocateCommand& command, u64 size, u64 alignment) = 0;
    virtual Span<u8> Shrink(Span<u8> block, u64 new_size);
    virtual void Free(Span<u8> block) = 0;
    // True for the allocators backed by the process heap or the operating system's pages, whose blocks
    // may be freed from any thread.
    virtual bool FreesFromAnyThread() const { return false; }

    Span<u8> Allocate(u64 size, u64 alignment) { return AllocateRaw({}, size, alignment); }
    Span<u8> AllocateZeroed(u64 size);

    template <typename T, typename... Args>
    T* New(Args&&... args) {
        auto block = Allocate(sizeof(T), alignof(T));
        return ConstructAt<T>(block.data, std::forward<Args>(args)...);
    }
    template <typename T>
    void Delete(T* object) {
        if (!object) return;
        object->~T();
        Free({(u8*)object, sizeof(T)});
    }
};

// The process heap through malloc.
class GeneralPurposeAllocator final : public Allocator {
  public:
    Span<u8> AllocateRaw(const AllocateCommand& command, u64 size, u64 alignment) override;
    void Free(Span<u8> block) override;
    bool FreesFromAnyThread() const override { return true; }
    static GeneralPurposeAllocator& Instance();
};

// Whole pages from the operating system; blocks come back rounded up to the page size.
class PageAllocator final : public Allocator {
  public:
    Span<u8> AllocateRaw(const AllocateCommand& command, u64 size, u64 alignment) override;
    void Free(Span<u8> block) override;
    bool FreesFromAnyThread() const override { return true; }
    static PageAllocator& Instance();
    static u64 PageSize();

    // Blocks handed out and not yet freed, counted over all threads: shows that memory really went back.
    u64 LiveBlockCount() const { return m_live_blocks.load(std::memory_order_relaxed); }

  private:
    std::atomic<u64> m_live_blocks {0};
};

// One region with a bump pointer. Shared by the bump and fixed-size allocators and the arena's blocks.
struct BumpRegion {
    Span<u8> memory {};
    u64 used = 0;

    bool Contains(Span<u8> block) const {
        return block.data && block.data >= memory.data && block.data < memory.data + memory.size;
    }
    bool IsMostRecent(Span<u8> block) const { return Contains(block) && block.data + block.size == memory.data + used; }
    // The bump rules; an empty result means the request does not fit in this region.
    Span<u8> TryAllocate(const AllocateCommand& command, u64 size, u64 alignment);
    Span<u8> Shrink(Span<u8> block, u64 new_size);
    void Free(Span<u8> block);
};

// Bump-allocates inside `region`; requests that do not fit go to `fallback` (or fail with an empty block).
Span<u8> AllocateInRegionOrFallback(BumpRegion& region, Allocator* fallback, const AllocateCommand& command,
                                    u64 size, u64 alignment);

// A chain of growing blocks taken from a parent and given back all at once.
class ArenaAllocator final : public Allocator {
  public:
    struct BlockHeader {
        BlockHeader* previous;
        u64 total_size;
        u64 padding[2];
    };
    static_assert(sizeof(BlockHeader) == 32);

    explicit ArenaAllocator(Allocator& parent) : m_parent(&parent) {}
    ArenaAllocator(ArenaAllocator&& other);
    ArenaAllocator& operator=(ArenaAllocator&& other);
    ~ArenaAllocator() override { FreeAll(); }

    Span<u8> AllocateRaw(const AllocateCommand& command, u64 size, u64 alignment) override;
    Span<u8> Shrink(Span<u8> block, u64 new_size) override;
    void Free(Span<u8> block) override;
    void FreeAll();

    // Usable bytes of the newest block (0 when there is none).
    u64 NewestBlockUsableSize() const { return m_newest ? m_newest->total_size - sizeof(BlockHeader) : 0; }
    u64 NewestBlockUsed() const { return m_used; }

  private:
    BumpRegion NewestRegion() const;
    void AddBlock(u64 usable_size);

    BlockHeader* m_newest = nullptr;
    u64 m_used = 0;
    Allocator* m_parent;
};

// Reserves one region on first use, then bump-allocates inside it. Requests that do not fit go to the
// fallback; those blocks are tracked so that resetting the used count (the end of a scratch scope) also
// gives back everything taken from the fallback since the matching mark.
class LazyAllocatedBumpAllocator final : public Allocator {
  public:
    struct Mark {
        u64 used;
        u64 fallback_serial;
    };

    LazyAllocatedBumpAllocator(u64 region_size, Allocator* fallback) : m_region_size(region_size), m_fallback(fallback) {}
    LazyAllocatedBumpAllocator(const LazyAllocatedBumpAllocator&) = delete;
    LazyAllocatedBumpAllocator& operator=(const LazyAllocatedBumpAllocator&) = delete;
    ~LazyAllocatedBumpAllocator() override;

    Span<u8> AllocateRaw(const AllocateCommand& command, u64 size, u64 alignment) override;
    Span<u8> Shrink(Span<u8> block, u64 new_size) override;
    void Free(Span<u8> block) override;

    void Preallocate();
    void SetRegionSize(u64 size) { m_region_size = size; }
    u64 RegionSize() const { return m_region_size; }
    u64 Used() const { return m_region.used; }
    Span<u8> Region() const { return m_region.memory; }

    Mark GetMark() const { return {m_region.used, m_fallback_serial}; }
    void ResetTo(Mark mark);

  private:
    struct FallbackNode;
    Span<u8> FallbackAllocate(u64 size, u64 alignment);
    void FallbackFree(Span<u8> block);
    FallbackNode* NodeOf(Span<u8> block) const;

    u64 m_region_size;
    BumpRegion m_region;
    Allocator* m_fallback;
    FallbackNode* m_fallback_blocks = nullptr; // newest first
    u64 m_fallback_serial = 0;
};

// N bytes inside the object (on the caller's stack), then the fallback.
template <u64 N>
class FixedSizeAllocator final : public Allocator {
  public:
    explicit FixedSizeAllocator(Allocator* fallback) : m_fallback(fallback) {}
    FixedSizeAllocator(const FixedSizeAllocator&) = delete;
    FixedSizeAllocator& operator=(const FixedSizeAllocator&) = delete;

    Span<u8> AllocateRaw(const AllocateCommand& command, u64 size, u64 alignment) override {
        BumpRegion region = Region();
        auto result = AllocateInRegionOrFallback(region, m_fallback, command, size, alignment);
        m_used = region.used;
        return result;
    }
    Span<u8> Shrink(Span<u8> block, u64 new_size) override {
        BumpRegion region = Region();
        if (!region.Contains(block)) return m_fallback ? m_fallback->Shrink(block, new_size) : block;
        auto result = region.Shrink(block, new_size);
        m_used = region.used;
        return result;
    }
    void Free(Span<u8> block) override {
        BumpRegion region = Region();
        if (!region.Contains(block)) {
            if (m_fallback && block.data) m_fallback->Free(block);
            return;
        }
        region.Free(block);
        m_used = region.used;
    }
    u64 Used() const { return m_used; }

  private:
    BumpRegion Region() { return {{m_buffer, N}, m_used}; }

    Allocator* m_fallback;
    u64 m_used = 0;
    alignas(16) u8 m_buffer[N];
};

// Heap blocks with a record of every live block and the stack trace taken when it was allocated. Several
// threads may share one; its list is guarded by a spin lock.
class LeakDetectingAllocator final : public Allocator {
  public:
    struct Entry;

    LeakDetectingAllocator() = default;
    LeakDetectingAllocator(const LeakDetectingAllocator&) = delete;
    LeakDetectingAllocator& operator=(const LeakDetectingAllocator&) = delete;
    ~LeakDetectingAllocator() override;

    Span<u8> AllocateRaw(const AllocateCommand& command, u64 size, u64 alignment) override;
    void Free(Span<u8> block) override;

    u64 LiveBlockCount();
    // The stack trace recorded for the live block at `index` (in allocation order), copied into `out`.
    void CopyTrace(u64 index, DynamicArray<char>& out);
    Span<u8> LiveBlock(u64 index);

  private:
    SpinLock m_lock;
    Entry* m_entries = nullptr;
    u64 m_count = 0;
    u64 m_capacity = 0;
};

// The calling thread's allocators.
Allocator& DefaultAllocator();
void SetDefaultAllocator(Allocator& allocator);
LazyAllocatedBumpAllocator& ScratchAllocator();

constexpr u64 k_default_scratch_region_size = 12288;

// Sets the default allocator for a scope and restores the previous one on every exit path.
class DefaultAllocatorScope {
  public:
    explicit DefaultAllocatorScope(Allocator& allocator) : m_previous(&DefaultAllocator()) { SetDefaultAllocator(allocator); }
    ~DefaultAllocatorScope() { SetDefaultAllocator(*m_previous); }
    DefaultAllocatorScope(const DefaultAllocatorScope&) = delete;
    DefaultAllocatorScope& operator=(const DefaultAllocatorScope&) = delete;

  private:
    Allocator* m_previous;
};

// Everything taken from the thread's scratch allocator inside the scope is released when it ends.
class ScratchScope {
  public:
    ScratchScope() : m_allocator(ScratchAllocator()), m_mark(m_allocator.GetMark()) {}
    ~ScratchScope() { m_allocator.ResetTo(m_mark); }
    ScratchScope(const ScratchScope&) = delete;
    ScratchScope& operator=(const ScratchScope&) = delete;
    LazyAllocatedBumpAllocator& Allocator() { return m_allocator; }

  private:
    LazyAllocatedBumpAllocator& m_allocator;
    LazyAllocatedBumpAllocator::Mark m_mark;
};

// A ScratchScope that is also the default allocator while it lives: for code that builds passing text with the
// calls that take the default allocator (Format, say) and gives all of it back at the end of the scope.
class DefaultScratchScope {
  public:
    DefaultScratchScope() : m_default(m_scratch.Allocator()) {}
    LazyAllocatedBumpAllocator& Allocator() { return m_scratch.Allocator(); }

  private:
    ScratchScope m_scratch;
    DefaultAllocatorScope m_default;
};

} // namespace HV

// Implemented per platform (hv_allocators_posix.cpp, hv_allocators_windows.cpp).
namespace HV::platform {
u64 SystemPageSize();
// Read-write memory of `size` bytes (a multiple of the page size), or null.
void* ReservePages(u64 size);
void ReleasePages(void* memory, u64 size);
// The process heap. Any alignment the language allows may be asked for; every block, whatever its alignment,
// is released by HeapFree. HeapReallocate is used only for blocks of the heap's own alignment (16 bytes) and
// keeps that alignment. Each returns null when the heap has no memory.
void* HeapAllocate(u64 size, u64 alignment);
void* HeapReallocate(void* memory, u64 size);
void HeapFree(void* memory);
// Has `release(object)` called when the calling thread ends, by the system's own per-thread clean-up, which runs
// for every thread whoever started it. Objects of the main thread last until the process ends. Takes one object
// per thread and the same `release` every time.
void ReleaseAtThreadExit(void* object, void (*release)(void*));
} // namespace HV::platform
