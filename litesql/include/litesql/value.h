// Values bound to statement parameters: `Value` owns its text (conditions, raw statements),
// `BindValue` only views one (row objects bind their fields without copying). Plain values; no
// threading rule.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace litesql {

// A parameter as SQLite receives it: NULL, a 64-bit integer or a text. An empty text stays an empty
// text (''), never NULL.
struct BindValue {
  enum class Kind { kNull, kInteger, kText };
  Kind kind = Kind::kNull;
  int64_t integer = 0;
  std::string_view text;

  static BindValue Null() { return {}; }
  static BindValue Integer(int64_t v) { return {Kind::kInteger, v, {}}; }
  static BindValue Text(std::string_view v) { return {Kind::kText, 0, v}; }
};

class Value {
 public:
  Value() = default;        // SQL NULL
  Value(std::nullptr_t) {}  // NOLINT: implicit by design
  // bool binds 1 or 0; unsigned 32-bit ids widen without sign (4294967295 stays 4294967295).
  template <std::integral I>
  Value(I v) : value_(static_cast<int64_t>(v)) {}        // NOLINT: implicit by design
  Value(std::string v) : value_(std::move(v)) {}         // NOLINT
  Value(std::string_view v) : value_(std::string(v)) {}  // NOLINT
  Value(const char* v) : value_(std::string(v)) {}       // NOLINT

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  bool isInteger() const { return std::holds_alternative<int64_t>(value_); }
  bool isText() const { return std::holds_alternative<std::string>(value_); }
  // Only when isInteger() / isText().
  int64_t integer() const { return std::get<int64_t>(value_); }
  const std::string& text() const { return std::get<std::string>(value_); }

  // Views this value; valid while this object lives unchanged.
  BindValue view() const {
    if (isInteger()) return BindValue::Integer(integer());
    if (isText()) return BindValue::Text(text());
    return BindValue::Null();
  }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, int64_t, std::string> value_;
};

using Params = std::vector<Value>;

}  // namespace litesql
