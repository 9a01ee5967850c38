// Function: a move-only, type-erased callable. Small callables live in a 16-byte inline buffer;
// larger ones go to a heap block from the allocator that was the default when it was built.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "hv_libs/core/hv_allocators.h"

namespace HV {

template <typename Sig>
class Function;

// Holds one callable behind a FunctorHolderBase pointer that points either into inline_buffer or
// into heap_block. A move either takes over the other's heap block or rebuilds the callable in its
// own storage.
template <typename R, typename... Args>
class Function<R(Args...)> {
  public:
    // Type-erased interface. MoveInto and ObjectSize let a target rebuild a callable of an unknown
    // type in memory it places itself.
    struct FunctorHolderBase {
        virtual ~FunctorHolderBase() = default;
        virtual R Call(Args... args) = 0;
        virtual void MoveInto(void* memory) = 0;
        virtual u64 ObjectSize() const = 0;
    };

    template <typename F>
    struct FunctorHolder final : FunctorHolderBase {
        explicit FunctorHolder(F&& f) : functor(std::move(f)) {}
        explicit FunctorHolder(const F& f) : functor(f) {}
        R Call(Args... args) override { return functor(std::forward<Args>(args)...); }
        void MoveInto(void* memory) override { new (memory) FunctorHolder(std::move(functor)); }
        u64 ObjectSize() const override { return sizeof(FunctorHolder); }
        F functor;
    };

    static constexpr u64 k_inline_size = 16;

    Function() : allocator(&DefaultAllocator()) {}
    Function(std::nullptr_t) : Function() {}

    // The constraint keeps a Function argument out of this overload, so moves go to the move
    // constructor.
    template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, Function> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    Function(F&& f) : allocator(&DefaultAllocator()) {
        using Holder = FunctorHolder<std::decay_t<F>>;
        // Both inline_buffer and heap blocks are 16-byte aligned, so a holder never needs more.
        static_assert(alignof(Holder) <= 16, "callables with stricter alignment are not supported");
        void* memory = PlaceHolder(sizeof(Holder));
        holder = new (memory) Holder(std::forward<F>(f));
    }

    // Taking the other's allocator means a heap block taken over here is later freed by the
    // allocator that made it.
    Function(Function&& other) : allocator(other.allocator) { MoveFrom(other); }

    Function& operator=(Function&& other) {
        if (this == &other) return *this;
        // Only the callable is destroyed; heap_block stays, and MoveFrom may reuse it.
        DestroyHolder();
        MoveFrom(other);
        return *this;
    }

    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;

    ~Function() {
        DestroyHolder();
        if (heap_block.data) allocator->Free(heap_block);
    }

    R operator()(Args... args) const { return holder->Call(std::forward<Args>(args)...); }
    explicit operator bool() const { return holder != nullptr; }
    bool IsEmpty() const { return holder == nullptr; }
    bool HolderIsInline() const { return (const void*)holder == (const void*)inline_buffer; }

    alignas(16) u8 inline_buffer[k_inline_size];
    Allocator* allocator;
    Span<u8> heap_block {};
    FunctorHolderBase* holder = nullptr;

  private:
    // An existing heap block that is big enough is reused; else the inline buffer; else a new heap block.
    void* PlaceHolder(u64 size) {
        // A kept block is used even for a small callable. After a 40-byte holder, an 8-byte one
        // also goes into the heap block.
        if (heap_block.data && heap_block.size >= size) return heap_block.data;
        if (size <= k_inline_size) return inline_buffer;
        heap_block = allocator->AllocateRaw({heap_block, 0, nullptr}, size, 16);
        return heap_block.data;
    }

    void DestroyHolder() {
        // Runs the destructor without freeing memory; the block is released only in ~Function.
        if (holder) holder->~FunctorHolderBase();
        holder = nullptr;
    }

    // Target (this) is empty of a callable here.
    void MoveFrom(Function& other) {
        if (!other.holder) return;
        // The callable is rebuilt here in three cases. If the allocators differ, the block must be
        // freed by its own allocator. If this object already has a block, that block is reused. If
        // the source is inline, a pointer into its buffer would dangle.
        if (allocator != other.allocator || heap_block.data || other.HolderIsInline()) {
            void* memory = PlaceHolder(other.holder->ObjectSize());
            other.holder->MoveInto(memory);
            other.DestroyHolder();
            holder = (FunctorHolderBase*)memory;
        } else {
            // heap_block is empty on this path, so the swap leaves other with no block and nothing
            // to free.
            holder = other.holder;
            other.holder = nullptr;
            std::swap(heap_block, other.heap_block);
        }
    }
};

} // namespace HV
