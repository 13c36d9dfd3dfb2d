#pragma once
// An optional field that most records leave empty, kept apart on the heap so its absence costs one
// pointer instead of the whole value's room: a board keeps thousands of tasks parsed, most of them long
// finished, and the room of their empty worktrees, failures and step anchors would otherwise add up to
// tens of megabytes. It answers as `std::optional` does, converts to and from one, and has the same
// stored form (null reads as none, none writes as null). Unlike an optional, a move leaves none behind.

#include <compare>
#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "models/json.hpp"

namespace tolvane::models {

template <class T>
class Rare;

namespace detail {
template <class U>
inline constexpr bool is_optional_like = false;
template <class U>
inline constexpr bool is_optional_like<std::optional<U>> = true;
template <class U>
inline constexpr bool is_optional_like<Rare<U>> = true;
template <>
inline constexpr bool is_optional_like<std::nullopt_t> = true;

// What a rare `T` is made from or set to: a value, never another optional.
template <class U, class T>
concept value_for = std::constructible_from<T, U&&> && !is_optional_like<std::remove_cvref_t<U>> &&
                    !std::same_as<std::remove_cvref_t<U>, std::in_place_t>;
template <class U, class T>
concept assignable_value_for = value_for<U, T> && std::assignable_from<T&, U&&>;
template <class U, class T>
concept comparable_value_for = !is_optional_like<U> && requires(const T& t, const U& u) {
    t == u;
};
}  // namespace detail

template <class T>
class Rare {
  public:
    using value_type = T;

    Rare() noexcept = default;
    Rare(std::nullopt_t) noexcept {}
    template <detail::value_for<T> U = T>
    Rare(U&& value) : value_(std::make_unique<T>(std::forward<U>(value))) {}
    Rare(const std::optional<T>& value) : value_(value ? std::make_unique<T>(*value) : nullptr) {}
    Rare(std::optional<T>&& value) : value_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
    Rare(const Rare& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Rare(Rare&&) noexcept = default;
    ~Rare() = default;

    // As with `std::optional`, a value already there is assigned to, so what points into it stays good.
    Rare& operator=(const Rare& other) {
        if (this == &other) return *this;
        if (!other.value_)
            value_.reset();
        else if (value_)
            *value_ = *other.value_;
        else
            value_ = std::make_unique<T>(*other.value_);
        return *this;
    }
    Rare& operator=(Rare&&) noexcept = default;
    Rare& operator=(std::nullopt_t) noexcept {
        value_.reset();
        return *this;
    }
    // Templates, so that `= {}` means none as it does for an optional, not an empty optional's value.
    template <std::same_as<T> U>
    Rare& operator=(const std::optional<U>& value) {
        if (value)
            *this = *value;
        else
            value_.reset();
        return *this;
    }
    template <std::same_as<T> U>
    Rare& operator=(std::optional<U>&& value) {
        if (value)
            *this = std::move(*value);
        else
            value_.reset();
        return *this;
    }
    template <detail::assignable_value_for<T> U = T>
    Rare& operator=(U&& value) {
        if (value_)
            *value_ = std::forward<U>(value);
        else
            value_ = std::make_unique<T>(std::forward<U>(value));
        return *this;
    }

    template <class... Args>
    T& emplace(Args&&... args) {
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    void reset() noexcept { value_.reset(); }

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return value_ != nullptr; }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    T& value() & { return *checked(); }
    const T& value() const& { return *checked(); }
    T&& value() && { return std::move(*checked()); }
    template <class U>
    T value_or(U&& fallback) const& {
        return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T value_or(U&& fallback) && {
        return value_ ? std::move(*value_) : static_cast<T>(std::forward<U>(fallback));
    }

    // The value as a plain optional, copied.
    std::optional<T> optional() const& { return value_ ? std::optional<T>(*value_) : std::nullopt; }
    std::optional<T> optional() && { return value_ ? std::optional<T>(std::move(*value_)) : std::nullopt; }
    operator std::optional<T>() const& { return optional(); }
    operator std::optional<T>() && { return std::move(*this).optional(); }

    friend bool operator==(const Rare& a, const Rare& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }
    friend bool operator==(const Rare& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const Rare& a, const std::optional<T>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }
    template <detail::comparable_value_for<T> U>
    friend bool operator==(const Rare& a, const U& b) {
        return a.has_value() && *a == b;
    }

  private:
    T* checked() const {
        if (!value_) throw std::bad_optional_access();
        return value_.get();
    }

    std::unique_ptr<T> value_;
};

// null reads as none.
template <class T>
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Rare<T>& out) {
    std::optional<T> inner;
    auto ok = read_json(value, inner);
    if (ok) out = std::move(inner);
    return ok;
}

// none writes as null
template <class T>
Json to_json(const Rare<T>& value) {
    return value ? detail::element_json(*value) : Json(nullptr);
}

}  // namespace tolvane::models
