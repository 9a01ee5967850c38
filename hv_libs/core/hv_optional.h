// Optional: a value or nothing.
#pragma once

#include <new>
#include <utility>

#include "hv_libs/core/hv_allocators.h"

namespace HV {

struct NulloptType {};
inline constexpr NulloptType k_nullopt {};

// Optional keeps its T in an anonymous union, so no T is built until a value is stored;
// m_has_value says whether m_value is alive, and Reset is where it is destroyed.
template <typename T>
class Optional {
  public:
    Optional() {}
    Optional(NulloptType) {}
    Optional(const T& value) : m_has_value(true) { new (&m_value) T(value); }
    Optional(T&& value) : m_has_value(true) { new (&m_value) T(std::move(value)); }
    Optional(const Optional& other) : m_has_value(other.m_has_value) {
        if (m_has_value) new (&m_value) T(other.m_value);
    }
    // Moving moves the value and clears the source.
    Optional(Optional&& other) : m_has_value(other.m_has_value) {
        if (m_has_value) {
            new (&m_value) T(std::move(other.m_value));
            // The source is reset after the move, so it reports no value instead of holding a
            // moved-from T.
            other.Reset();
        }
    }
    Optional& operator=(const Optional& other) {
        // The self check matters because Reset runs first: without it, assigning an Optional to
        // itself would destroy the value before copying from it.
        if (this != &other) {
            Reset();
            if (other.m_has_value) Emplace(other.m_value);
        }
        return *this;
    }
    Optional& operator=(Optional&& other) {
        if (this != &other) {
            Reset();
            if (other.m_has_value) {
                Emplace(std::move(other.m_value));
                other.Reset();
            }
        }
        return *this;
    }
    ~Optional() { Reset(); }

    template <typename... Args>
    T& Emplace(Args&&... args) {
        // Emplace on a full Optional destroys the old value before building the new one in place.
        Reset();
        ConstructAt<T>(&m_value, std::forward<Args>(args)...);
        m_has_value = true;
        return m_value;
    }
    void Reset() {
        if (m_has_value) m_value.~T();
        m_has_value = false;
    }

    bool HasValue() const { return m_has_value; }
    explicit operator bool() const { return m_has_value; }
    // Value, operator-> and operator* read m_value without looking at m_has_value, so the caller
    // checks HasValue first.
    T& Value() { return m_value; }
    const T& Value() const { return m_value; }
    // ValueOr copies the stored value and leaves it in place.
    T ValueOr(T fallback) const { return m_has_value ? m_value : fallback; }
    T* operator->() { return &m_value; }
    const T* operator->() const { return &m_value; }
    T& operator*() { return m_value; }
    const T& operator*() const { return m_value; }

  private:
    union {
        T m_value;
    };
    bool m_has_value = false;
};

} // namespace HV
