// Errors as values: Status and Result<T>, with context added as an error climbs
// ("sys.db: open: file is encrypted or is not a database"). Plain values; no threading rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velotrix {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !message_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Empty on success.
  const std::string& message() const {
    static const std::string kEmpty;
    return message_ ? *message_ : kEmpty;
  }
  // Prefixes the message with "context: "; success stays success.
  Status WithContext(std::string_view context) const {
    if (ok()) return *this;
    return Error(std::string(context) + ": " + *message_);
  }

 private:
  explicit Status(std::string message) : message_(std::move(message)) {}
  std::optional<std::string> message_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}        // NOLINT: implicit by design
  Result(Status error) : status_(std::move(error)) {}  // NOLINT: must be an error
  static Result Error(std::string message) { return Result(Status::Error(std::move(message))); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }
  const std::string& message() const { return status_.message(); }

  // Only on success.
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

  Result WithContext(std::string_view context) const {
    if (ok()) return *this;
    return Result(status_.WithContext(context));
  }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace velotrix
