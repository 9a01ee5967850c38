// SharedHandle: a reference-counted handle to an object that several parts and threads hold.
// The object and its count live in one allocation; the count changes atomically.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "hv_libs/core/hv_allocators.h"

namespace HV {

struct SharedControlBlock {
    std::atomic<u32> count {1};
    void (*destroy)(SharedControlBlock*) = nullptr;
};

template <typename T>
class SharedHandle {
  public:
    SharedHandle() = default;
    SharedHandle(std::nullptr_t) {}
    SharedHandle(const SharedHandle& other) : m_control(other.m_control), m_object(other.m_object) { Acquire(); }
    SharedHandle(SharedHandle&& other) noexcept : m_control(other.m_control), m_object(other.m_object) {
        other.m_control = nullptr;
        other.m_object = nullptr;
    }
    // A handle to a derived object is also a handle to its base.
    template <typename U>
        requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>)
    SharedHandle(const SharedHandle<U>& other) : m_control(other.m_control), m_object(other.m_object) {
        Acquire();
    }
    template <typename U>
        requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>)
    SharedHandle(SharedHandle<U>&& other) : m_control(other.m_control), m_object(other.m_object) {
        other.m_control = nullptr;
        other.m_object = nullptr;
    }
    SharedHandle& operator=(SharedHandle other) noexcept {
        std::swap(m_control, other.m_control);
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~SharedHandle() { Release(); }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    u32 UseCount() const { return m_control ? m_control->count.load(std::memory_order_relaxed) : 0; }
    void Reset() { *this = SharedHandle(); }

    template <typename U, typename... Args>
    friend SharedHandle<U> MakeShared(Args&&... args);

  private:
    template <typename U>
    friend class SharedHandle;

    void Acquire() {
        if (m_control) m_control->count.fetch_add(1, std::memory_order_relaxed);
    }
    void Release() {
        if (m_control && m_control->count.fetch_sub(1, std::memory_order_acq_rel) == 1) m_control->destroy(m_control);
        m_control = nullptr;
        m_object = nullptr;
    }

    SharedControlBlock* m_control = nullptr;
    T* m_object = nullptr;
};

namespace detail {
template <typename T>
struct SharedBlock : SharedControlBlock {
    template <typename... Args>
    explicit SharedBlock(Args&&... args) : object(std::forward<Args>(args)...) {}
    T object;

    static void Destroy(SharedControlBlock* control) {
        auto* block = static_cast<SharedBlock*>(control);
        block->~SharedBlock();
        GeneralPurposeAllocator::Instance().Free({(u8*)block, sizeof(SharedBlock)});
    }
};
} // namespace detail

// Creates the object and its count in one block of the process-wide general-purpose allocator, so handles
// may be dropped on any thread. A class with a private constructor is made through its nested
// PrivateConstructorEnabler, a derived type that the class befriends.
template <typename T, typename... Args>
SharedHandle<T> MakeShared(Args&&... args) {
    auto memory = GeneralPurposeAllocator::Instance().Allocate(sizeof(detail::SharedBlock<T>),
                                                               alignof(detail::SharedBlock<T>));
    auto* block = new (memory.data) detail::SharedBlock<T>(std::forward<Args>(args)...);
    block->destroy = &detail::SharedBlock<T>::Destroy;
    SharedHandle<T> handle;
    handle.m_control = block;
    handle.m_object = &block->object;
    return handle;
}

} // namespace HV
