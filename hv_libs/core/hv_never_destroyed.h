// Storage for a process-wide object that is built on first use and never destroyed, because detached
// threads may still use it while the process ends.
#pragma once

#include <new>
#include <utility>

#include "hv_libs/core/hv_base.h"

namespace HV {

// Used as a function-local static: `static NeverDestroyed<std::mutex> lock; return lock.Get();`.
template <typename T>
class NeverDestroyed {
  public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args) {
        new (m_storage) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

  private:
    alignas(T) u8 m_storage[sizeof(T)];
};

} // namespace HV
