// Outcome: a value or an ErrorCode. Ordinary failure travels in these, never as an exception.
#pragma once

#include <new>
#include <utility>

#include "hv_libs/core/hv_error_code.h"

namespace HV {

// An Outcome keeps a T or an ErrorCode in one union, and m_state says which member is alive. Empty
// is reached only through Destroy, which runs after ReleaseValue and after a value was moved out.
// An empty outcome has neither a value nor an error.
template <typename T>
class [[nodiscard]] Outcome {
  public:
    enum class State : u8 { Value = 0, Error = 1, Empty = 2 };

    Outcome(const T& value) : m_state(State::Value) { new (&m_value) T(value); }
    Outcome(T&& value) : m_state(State::Value) { new (&m_value) T(std::move(value)); }
    Outcome(ErrorCode error) : m_state(State::Error) { new (&m_error) ErrorCode(error); }
    Outcome(Outcome&& other) : m_state(other.m_state) {
        if (m_state == State::Value) {
            new (&m_value) T(std::move(other.m_value));
            // A moved-from value outcome is destroyed to Empty, so both HasValue and HasError are
            // false on it. An error outcome is copied and keeps its error.
            other.Destroy();
        } else if (m_state == State::Error) {
            new (&m_error) ErrorCode(other.m_error);
        }
    }
    Outcome& operator=(Outcome&& other) {
        if (this == &other) return *this;
        // The self check above matters because Destroy runs here before the source is read.
        Destroy();
        m_state = other.m_state;
        if (m_state == State::Value) {
            new (&m_value) T(std::move(other.m_value));
            other.Destroy();
        } else if (m_state == State::Error) {
            new (&m_error) ErrorCode(other.m_error);
        }
        return *this;
    }
    Outcome(const Outcome&) = delete;
    Outcome& operator=(const Outcome&) = delete;
    ~Outcome() { Destroy(); }

    bool HasValue() const { return m_state == State::Value; }
    bool HasError() const { return m_state == State::Error; }
    State GetState() const { return m_state; }
    // Error and Value read the union without checking m_state, so they mean something only when
    // HasError or HasValue holds.
    ErrorCode Error() const { return m_error; }
    T& Value() & { return m_value; }
    const T& Value() const& { return m_value; }
    // Moves the value out; the outcome is empty afterwards.
    T ReleaseValue() {
        T result(std::move(m_value));
        Destroy();
        return result;
    }
    // Unlike Optional::ValueOr, this moves the value out and leaves the outcome Empty.
    T ValueOr(T fallback) { return HasValue() ? ReleaseValue() : std::move(fallback); }

  private:
    void Destroy() {
        // Only a value needs its destructor run, because the ErrorCode member is never destroyed
        // explicitly. The state always becomes Empty, so a later Destroy, such as the destructor's
        // after ReleaseValue, does nothing.
        if (m_state == State::Value) m_value.~T();
        m_state = State::Empty;
    }

    union {
        T m_value;
        ErrorCode m_error;
    };
    State m_state;
};

// The void form is either success or an error; a default-constructed one has succeeded.
template <>
class [[nodiscard]] Outcome<void> {
  public:
    Outcome() = default;
    Outcome(ErrorCode error) : m_error(error), m_has_error(true) {}

    bool HasError() const { return m_has_error; }
    bool Succeeded() const { return !m_has_error; }
    ErrorCode Error() const { return m_error; }

  private:
    ErrorCode m_error {};
    bool m_has_error = false;
};

namespace detail {
template <typename T>
inline decltype(auto) TakeOutcomeValue(Outcome<T>& outcome) {
    return outcome.ReleaseValue();
}
} // namespace detail

} // namespace HV

// HV_TRY(expression): returns the error of a failed Outcome to the caller.
// HV_TRY(declaration, expression): the same, then declares `declaration` with the outcome's value,
// as in HV_TRY(auto file, OpenFile(path, "rb"_s));
#define HV_TRY_1(expression)                                                                                \
    do {                                                                                                    \
        auto&& hv_try_outcome_ = (expression);                                                              \
        if (hv_try_outcome_.HasError()) return hv_try_outcome_.Error();                                     \
    } while (0)
// This form cannot sit in a do/while like HV_TRY_1, because `declaration` must stay visible in the
// caller's scope after the macro. A failure returns the ErrorCode, which converts to the caller's
// Outcome through its error constructor.
#define HV_TRY_2(declaration, expression)                                                                   \
    auto HV_UNIQUE_NAME(hv_try_outcome_) = (expression);                                                    \
    if (HV_UNIQUE_NAME(hv_try_outcome_).HasError()) return HV_UNIQUE_NAME(hv_try_outcome_).Error();         \
    declaration = ::HV::detail::TakeOutcomeValue(HV_UNIQUE_NAME(hv_try_outcome_))
#define HV_TRY_PICK(_1, _2, name, ...) name
// The arguments push the macro names along. HV_TRY(a, b) gives HV_TRY_PICK(a, b, HV_TRY_2,
// HV_TRY_1, unused), so `name` is HV_TRY_2. HV_TRY(e) gives HV_TRY_PICK(e, HV_TRY_2, HV_TRY_1,
// unused), so `name` is HV_TRY_1.
#define HV_TRY(...) HV_TRY_PICK(__VA_ARGS__, HV_TRY_2, HV_TRY_1, unused)(__VA_ARGS__)
