// DynamicArray: a growable array bound to an allocator; DynamicString, the library's owned UTF-8 text.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_span.h"

namespace HV {

// Which allocator a copy goes to.
struct AllocatorChoice {
    // Given uses the stored allocator. Scratch resolves to ScratchAllocator. FromSource uses the
    // allocator of the object being copied, and falls back to DefaultAllocator when that object
    // has none, as an array built with nullptr has before it first grows. Default always resolves
    // to DefaultAllocator.
    enum class Kind : u32 { Given = 0, Default = 1, Scratch = 2, FromSource = 3 };
    Allocator* allocator = nullptr;
    Kind kind = Kind::Default;

    static AllocatorChoice Given(Allocator& a) { return {&a, Kind::Given}; }
    static AllocatorChoice Default() { return {nullptr, Kind::Default}; }
    static AllocatorChoice Scratch() { return {nullptr, Kind::Scratch}; }
    static AllocatorChoice FromSource() { return {nullptr, Kind::FromSource}; }

    Allocator& Resolve(Allocator* source_allocator) const {
        switch (kind) {
            case Kind::Given: return *allocator;
            case Kind::Scratch: return ScratchAllocator();
            case Kind::FromSource: return source_allocator ? *source_allocator : DefaultAllocator();
            case Kind::Default: break;
        }
        return DefaultAllocator();
    }
};

// Moves elements into a new block; the sources are destroyed here so no moved-from object is left alive
// when the allocator releases the old block.
template <typename T>
void RelocateElements(void* destination, void* source, u64 bytes) {
    // `bytes` is the old block's bytes in use, so for a 16-byte T and 48 bytes, `count` is 3
    // elements. Elements past the used part are never touched.
    T* to = (T*)destination;
    T* from = (T*)source;
    u64 const count = bytes / sizeof(T);
    for (u64 i = 0; i < count; ++i) {
        new (to + i) T(std::move(from[i]));
        from[i].~T();
    }
}

// Returns no function for trivially copyable types, whose bytes carry their whole value. Every
// other type gets RelocateElements, so each element's move constructor and destructor run when a
// block moves.
template <typename T>
constexpr RelocateFunction RelocateFunctionFor() {
    if constexpr (std::is_trivially_copyable_v<T>)
        return nullptr;
    else
        return &RelocateElements<T>;
}

template <typename T>
class DynamicArray {
  public:
    // Null only for an array built with nullptr; Reserve binds it to DefaultAllocator before the
    // first allocation. Once data is set, the buffer belongs to this allocator.
    Allocator* allocator;
    T* data = nullptr;
    u64 size = 0;
    u64 capacity = 0;

    DynamicArray() : allocator(&DefaultAllocator()) {}
    explicit DynamicArray(Allocator& a) : allocator(&a) {}
    // An array with no allocator binds to the thread's default allocator when it first needs memory.
    explicit DynamicArray(std::nullptr_t) : allocator(nullptr) {}
    DynamicArray(Span<const T> span, Allocator& a) : allocator(&a) { AppendSpan(span); }
    explicit DynamicArray(Span<const T> span) : DynamicArray(span, DefaultAllocator()) {}

    DynamicArray(const DynamicArray&) = delete;
    DynamicArray& operator=(const DynamicArray&) = delete;

    // The buffer and its allocator travel together. The source is left empty but keeps its
    // allocator, so it can still grow.
    DynamicArray(DynamicArray&& other) noexcept
        : allocator(other.allocator), data(other.data), size(other.size), capacity(other.capacity) {
        other.data = nullptr;
        other.size = 0;
        other.capacity = 0;
    }

    // An empty source only clears this array's elements and keeps its buffer. With one allocator
    // the source's buffer is taken over outright. Otherwise each element is moved into a buffer
    // from this array's allocator, because the source's block cannot be freed by an allocator that
    // does not own it.
    DynamicArray& operator=(DynamicArray&& other) noexcept {
        if (this == &other) return *this;
        if (other.size == 0) {
            Clear();
        } else if (allocator == other.allocator) {
            FreeBuffer();
            data = other.data;
            size = other.size;
            capacity = other.capacity;
            other.data = nullptr;
            other.size = 0;
            other.capacity = 0;
        } else {
            // Different owners: the elements are moved into our own buffer; the source keeps its buffer.
            Clear();
            Reserve(other.size);
            for (u64 i = 0; i < other.size; ++i)
                new (data + i) T(std::move(other.data[i]));
            size = other.size;
            other.Clear();
        }
        return *this;
    }

    ~DynamicArray() { FreeBuffer(); }

    // Exchanges everything, allocators included: no element is copied.
    void Swap(DynamicArray& other) noexcept {
        std::swap(allocator, other.allocator);
        std::swap(data, other.data);
        std::swap(size, other.size);
        std::swap(capacity, other.capacity);
    }

    u64 Size() const { return size; }
    bool Empty() const { return size == 0; }
    T& operator[](u64 index) { return data[index]; }
    const T& operator[](u64 index) const { return data[index]; }
    T* begin() { return data; }
    T* end() { return data + size; }
    const T* begin() const { return data; }
    const T* end() const { return data + size; }
    T& First() { return data[0]; }
    T& Last() { return data[size - 1]; }
    const T& Last() const { return data[size - 1]; }

    operator Span<T>() { return {data, size}; }
    operator Span<const T>() const { return {data, size}; }
    Span<T> Items() { return {data, size}; }
    Span<const T> Items() const { return {data, size}; }

    // Allocates even when capacity is enough if `data` is misaligned for T. Growth is 1.5 times
    // the capacity, at least 4, or `n` when that is larger. From capacity 0 the request is 4; from
    // 10 with n = 11 it is 15; from 10 with n = 40 it is 40.
    void Reserve(u64 n) {
        if (capacity >= n && ((uintptr_t)data % alignof(T)) == 0) return;
        if (!allocator) allocator = &DefaultAllocator();
        u64 grown = capacity + capacity / 2;
        if (grown < 5) grown = 4;
        u64 const request = grown > n ? grown : n;
        // Hands the allocator the old block, its live byte count and the relocate function, so the
        // elements are carried into the new block.
        AllocateCommand command;
        command.existing_block = {(u8*)data, capacity * sizeof(T)};
        command.bytes_in_use = size * sizeof(T);
        command.relocate = RelocateFunctionFor<T>();
        auto block = allocator->AllocateRaw(command, request * sizeof(T), alignof(T));
        // A full bump or fixed-size allocator without a fallback hands back an empty block and leaves the old
        // one as it was: the array keeps its elements and the failure is reported instead of written through.
        HV_ASSERT(block.data != nullptr, "allocator returned no memory");
        // Capacity comes from the block actually returned, which may hold more than was requested.
        data = (T*)block.data;
        capacity = block.size / sizeof(T);
    }

    // New character elements are left as they were; other new elements are value-initialised.
    void Resize(u64 n) {
        Reserve(n);
        if constexpr (std::is_trivially_copyable_v<T>) {
            if constexpr (!std::is_same_v<T, char>)
                if (n > size) std::memset((void*)(data + size), 0, (n - size) * sizeof(T));
        } else {
            for (u64 i = size; i < n; ++i)
                new (data + i) T();
            for (u64 i = n; i < size; ++i)
                data[i].~T();
        }
        size = n;
    }

    T& Append(const T& element) {
        // `element` may lie in this array's own buffer, which Reserve can free. When growth is
        // due, it is copied out before the buffer changes.
        if (size + 1 > capacity && IsInside(&element)) {
            T copy(element);
            return Append(std::move(copy));
        }
        Reserve(size + 1);
        new (data + size) T(element);
        return data[size++];
    }

    T& Append(T&& element) {
        // Same guard as the copying Append: the element is moved out of the old buffer before
        // Reserve can free it.
        if (size + 1 > capacity && IsInside(&element)) {
            T moved(std::move(element));
            Reserve(size + 1);
            new (data + size) T(std::move(moved));
            return data[size++];
        }
        Reserve(size + 1);
        new (data + size) T(std::move(element));
        return data[size++];
    }

    template <typename... Args>
    T& Emplace(Args&&... args) {
        Reserve(size + 1);
        ConstructAt<T>(data + size, std::forward<Args>(args)...);
        return data[size++];
    }

    void AppendSpan(Span<const T> span) {
        if (span.size == 0) return;
        if (IsInside(span.data) && size + span.size > capacity) {
            // The span lives in our own buffer, which growing would free: copy it out first.
            DynamicArray copy(span, DefaultAllocator());
            AppendSpan(copy.Items());
            return;
        }
        Reserve(size + span.size);
        if constexpr (std::is_trivially_copyable_v<T>) {
            std::memmove((void*)(data + size), span.data, span.size * sizeof(T));
            size += span.size;
        } else {
            for (auto const& e : span)
                new (data + size++) T(e);
        }
    }

    // Appends at the end, then swaps the new element down to `index`. Inserting x at 1 into [a, b,
    // c] passes through [a, b, c, x] and [a, b, x, c] to reach [a, x, b, c].
    void Insert(u64 index, T element) {
        Append(std::move(element));
        for (u64 i = size - 1; i > index; --i)
            std::swap(data[i], data[i - 1]);
    }

    // Shifts the later elements down by moves, keeping their order. Then it destroys the last
    // slot, which now holds a moved-from duplicate.
    void RemoveAt(u64 index) {
        for (u64 i = index; i + 1 < size; ++i)
            data[i] = std::move(data[i + 1]);
        data[size - 1].~T();
        --size;
    }

    void RemoveLast() {
        data[size - 1].~T();
        --size;
    }

    // Keeps the buffer and capacity for reuse; only FreeBuffer returns memory.
    void Clear() {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (u64 i = 0; i < size; ++i)
                data[i].~T();
        size = 0;
    }

    // Writes a zero just past the last character (characters only); the size does not change.
    T* NullTerminated()
        requires std::is_same_v<T, char>
    {
        if (capacity < size + 1) Reserve(size + 1);
        data[size] = 0;
        return data;
    }

    // The choice is resolved against this array's allocator, so FromSource gives the copy the same
    // owner. Copies get room for at least 4 elements.
    DynamicArray Clone(AllocatorChoice choice) const {
        DynamicArray copy(choice.Resolve(allocator));
        if (size) {
            copy.Reserve(size > 4 ? size : 4);
            for (u64 i = 0; i < size; ++i)
                new (copy.data + i) T(data[i]);
            copy.size = size;
        }
        return copy;
    }

    // Compares the element spans only; two arrays with different allocators but equal contents are
    // equal.
    friend bool operator==(const DynamicArray& a, const DynamicArray& b) { return a.Items() == b.Items(); }

  private:
    // Tests the whole capacity, not just the used part, because growth frees every byte of the old
    // block.
    bool IsInside(const void* p) const { return p >= (const void*)data && p < (const void*)(data + capacity); }

    // `data` is only non-null after an allocation, so `allocator` is always set when Free is
    // reached.
    void FreeBuffer() {
        Clear();
        if (data) allocator->Free({(u8*)data, capacity * sizeof(T)});
        data = nullptr;
        capacity = 0;
    }
};

using DynamicString = DynamicArray<char>;

inline void Append(DynamicString& out, String text) { out.AppendSpan(text); }
// Reuses the existing buffer, so assigning shorter text never reallocates.
inline void Assign(DynamicString& out, String text) {
    out.Clear();
    out.AppendSpan(text);
}
// Copies `text` into a new buffer owned by `allocator`; the result does not refer to `text`.
inline DynamicString ToDynamicString(String text, Allocator& allocator) { return DynamicString(text, allocator); }

} // namespace HV
