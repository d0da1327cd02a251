#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ladderscope {

// A failure as a value: a text plus, optionally, the chain of causes that led to it.
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  // Wraps `cause` under a new, more general text.
  Error(std::string text, const Error& cause) : text_(std::move(text)), causes_{cause.text_} {
    causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
  }

  const std::string& text() const { return text_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // The text followed by each cause, separated by ": ".
  std::string describe() const {
    std::string out = text_;
    for (const auto& cause : causes_) out += ": " + cause;
    return out;
  }

 private:
  std::string text_;
  std::vector<std::string> causes_;
};

// Either a value or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error, for operations that produce no value.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_{""};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace ladderscope
