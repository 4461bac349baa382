// Result<T>: a value or the Error that prevented it, shaped like std::expected so a later move
// to C++23 is mechanical. Results cannot be dropped by accident ([[nodiscard]]); ignore one on
// purpose with `(void)`. Result<void> carries only the failure.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "base/error.h"

namespace quenzel {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  // std::expected's name, so that moving to it is mechanical.
  bool has_value() const { return v_.index() == 0; }  // NOLINT(readability-identifier-naming)
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!has_value());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design

  // std::expected's name, as above.
  bool has_value() const { return !failed_; }  // NOLINT(readability-identifier-naming)
  explicit operator bool() const { return has_value(); }
  const Error& error() const {
    assert(failed_);
    return error_;
  }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace quenzel
