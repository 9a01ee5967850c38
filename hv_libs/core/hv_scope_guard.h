// Runs a clean-up on every exit path of a scope.
#pragma once

#include <utility>

#include "hv_libs/core/hv_base.h"

namespace HV {

template <typename F>
class [[nodiscard]] ScopeGuard {
  public:
    explicit ScopeGuard(F&& f) : m_function(std::move(f)) {}
    ~ScopeGuard() {
        if (m_active) m_function();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    void Dismiss() { m_active = false; }

  private:
    F m_function;
    bool m_active = true;
};

namespace detail {
struct DeferHelper {
    template <typename F>
    ScopeGuard<F> operator+(F&& f) {
        return ScopeGuard<F>(std::forward<F>(f));
    }
};
} // namespace detail

} // namespace HV

// HV_DEFER { clean-up; };  runs the block when the enclosing scope ends.
#define HV_DEFER auto HV_UNIQUE_NAME(hv_defer_) = ::HV::detail::DeferHelper {} + [&]()
