// Non-owning views of contiguous elements, and String, the library's UTF-8 text view.
#pragma once

#include <type_traits>

#include "hv_libs/core/hv_base.h"

namespace HV {

template <typename T>
struct Span {
    T* data = nullptr;
    u64 size = 0;

    constexpr Span() = default;
    constexpr Span(T* d, u64 s) : data(d), size(s) {}
    // Not for characters: a literal's array includes its terminating zero, so text uses "..."_s.
    template <usize N>
        requires(!std::is_same_v<std::remove_const_t<T>, char>)
    constexpr Span(T (&array)[N]) : data(array), size(N) {}

    // A view of mutable elements is also a view of constant ones.
    template <typename U>
        requires(std::is_same_v<const U, T> && !std::is_same_v<U, T>)
    constexpr Span(Span<U> other) : data(other.data), size(other.size) {}

    constexpr u64 Size() const { return size; }
    constexpr bool Empty() const { return size == 0; }
    constexpr T& operator[](u64 index) const { return data[index]; }
    constexpr T* begin() const { return data; }
    constexpr T* end() const { return data + size; }
    constexpr T& First() const { return data[0]; }
    constexpr T& Last() const { return data[size - 1]; }

    // Elements from `offset` on, at most `count` of them; clamped to the view.
    constexpr Span SubSpan(u64 offset, u64 count = ~u64(0)) const {
        if (offset > size) offset = size;
        u64 const available = size - offset;
        return {data + offset, count < available ? count : available};
    }

    constexpr bool StartsWith(Span<const std::remove_const_t<T>> prefix) const {
        if (prefix.size > size) return false;
        for (u64 i = 0; i < prefix.size; ++i)
            if (!(data[i] == prefix.data[i])) return false;
        return true;
    }
    constexpr bool EndsWith(Span<const std::remove_const_t<T>> suffix) const {
        if (suffix.size > size) return false;
        u64 const offset = size - suffix.size;
        for (u64 i = 0; i < suffix.size; ++i)
            if (!(data[offset + i] == suffix.data[i])) return false;
        return true;
    }

    // Equal when the sizes are equal and every element compares equal; text compares byte-wise.
    friend constexpr bool operator==(Span a, Span b) {
        if (a.size != b.size) return false;
        for (u64 i = 0; i < a.size; ++i)
            if (!(a.data[i] == b.data[i])) return false;
        return true;
    }
};

using String = Span<const char>;

// A view of the bytes of any value or span, for copying and allocator blocks.
template <typename T>
inline Span<u8> ToByteSpan(Span<T> span) {
    return {(u8*)span.data, span.size * sizeof(T)};
}

constexpr u64 NullTerminatedSize(const char* text) {
    u64 n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

constexpr String FromNullTerminated(const char* text) {
    if (text == nullptr) return {};
    return {text, NullTerminatedSize(text)};
}

// Index of the first `c` in `text` at or after `from`, or -1 when there is none.
constexpr s64 Find(String text, char c, u64 from = 0) {
    for (u64 i = from; i < text.size; ++i)
        if (text.data[i] == c) return (s64)i;
    return -1;
}

constexpr s64 FindLast(String text, char c) {
    for (u64 i = text.size; i-- > 0;)
        if (text.data[i] == c) return (s64)i;
    return -1;
}

constexpr bool Contains(String text, char c) { return Find(text, c) >= 0; }

} // namespace HV

// Text literal with its length known at build time: "foo"_s.
constexpr HV::String operator""_s(const char* text, HV::usize size) { return {text, size}; }
