// A 32-bit spin lock for state that threads share only for a quick copy or append.
#pragma once

#include <atomic>
#include <thread>

#include "hv_libs/core/hv_base.h"

namespace HV {

// 0 free, 1 taken, changed by atomic exchange. Held only around a copy or an append and never while calling
// out, so a waiter spins (yielding its core) instead of sleeping.
class SpinLock {
  public:
    void Lock() {
        while (m_word.exchange(1, std::memory_order_acquire) != 0)
            while (m_word.load(std::memory_order_relaxed) != 0)
                std::this_thread::yield(); // the holder may be waiting for this core
    }
    void Unlock() { m_word.store(0, std::memory_order_release); }

  private:
    std::atomic<u32> m_word {0};
};

// Holds a SpinLock for the rest of the scope.
class SpinLockGuard {
  public:
    explicit SpinLockGuard(SpinLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~SpinLockGuard() { m_lock.Unlock(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

  private:
    SpinLock& m_lock;
};

} // namespace HV
