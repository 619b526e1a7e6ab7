// Column descriptors (`FieldType`), the typed fields of row objects (`Field<T>`) and the
// conversions between field values and column texts. Descriptors are compile-time constants; a
// field belongs to one row object, which one thread uses at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "litesql/row_reader.h"
#include "litesql/value.h"

namespace litesql {

// litesql's field type codes. The schemas use 1 to 4 and 9.
enum AT_field_type : int {
  A_field_type_boolean = 1,
  A_field_type_integer = 2,
  A_field_type_bigint = 3,
  A_field_type_string = 4,
  A_field_type_float = 5,
  A_field_type_double = 6,
  A_field_type_time = 7,
  A_field_type_date = 8,
  A_field_type_datetime = 9,
  A_field_type_blob = 10,
};

// An ordered list of (name, value) text pairs naming the values of a column.
using Values = std::vector<std::pair<std::string, std::string>>;

// What a schema declares for a column beyond its name and type: the constraint text appended after
// its SQL type (" UNIQUE ON CONFLICT IGNORE", usually empty) and its value list (usually none).
struct ColumnOptions {
  constexpr ColumnOptions() = default;
  constexpr explicit ColumnOptions(std::string_view constraintText,
                                   const Values* valueList = nullptr)
      : constraint(constraintText), values(valueList) {}
  std::string_view constraint;
  const Values* values = nullptr;  // a static list of the row class, or none
};

// The static descriptor of one column: name, type code, table, constraint text and value list.
class FieldType {
 public:
  constexpr FieldType(std::string_view name, AT_field_type type, std::string_view table,
                      ColumnOptions options = ColumnOptions())
      : name_(name), type_(type), table_(table), options_(options) {}

  std::string name() const { return std::string(name_); }    // "msgGuid_"
  std::string table() const { return std::string(table_); }  // "ChatMsg_"
  std::string fullName() const { return std::string(table_) + "." + std::string(name_); }
  AT_field_type type() const { return type_; }
  std::string_view constraint() const { return options_.constraint; }
  // The column's value list; empty unless the schema declares one.
  const Values& values() const;

 private:
  std::string_view name_;
  AT_field_type type_;
  std::string_view table_;
  ColumnOptions options_;
};

// litesql's date and time value: whole seconds since 1970-01-01 UTC, stored as decimal text.
class DateTime {
 public:
  constexpr DateTime() = default;
  constexpr explicit DateTime(int64_t seconds) : seconds_(seconds) {}
  constexpr int64_t timeStamp() const { return seconds_; }
  friend constexpr bool operator==(DateTime, DateTime) = default;

 private:
  int64_t seconds_ = 0;
};

// Conversions between values and column texts (the field type table of the row-class pattern).
namespace convert {

// Written forms: true -> "1", false -> "0"; numbers as decimal digits with "-" before a negative
// value.
std::string ToText(bool value);
std::string ToText(int32_t value);
std::string ToText(int64_t value);
std::string ToText(const std::string& value);
std::string ToText(DateTime value);

// Read forms, C library rules: leading white space, an optional sign, then digits up to the first
// other character; no digits gives 0; beyond the type's range the largest or smallest value.
// "12abc" -> 12, "abc" -> 0, " -7" -> -7, "99999999999" -> 2147483647 (32-bit).
int32_t ToInteger(std::string_view text);
int64_t ToBigint(std::string_view text);
// True when the leading number is not 0: "2" and "-1" are true, "0", "" and "x" false.
bool ToBoolean(std::string_view text);

// The same rules applied to a result column; NULL reads as 0, false or the empty text.
void FromColumn(const RowReader& row, int column, bool& out);
void FromColumn(const RowReader& row, int column, int32_t& out);
void FromColumn(const RowReader& row, int column, int64_t& out);
void FromColumn(const RowReader& row, int column, std::string& out);
void FromColumn(const RowReader& row, int column, DateTime& out);

void FromText(std::string_view text, bool& out);
void FromText(std::string_view text, int32_t& out);
void FromText(std::string_view text, int64_t& out);
void FromText(std::string_view text, std::string& out);
void FromText(std::string_view text, DateTime& out);

inline BindValue ToBind(bool value) { return BindValue::Integer(value ? 1 : 0); }
inline BindValue ToBind(int32_t value) { return BindValue::Integer(value); }
inline BindValue ToBind(int64_t value) { return BindValue::Integer(value); }
inline BindValue ToBind(const std::string& value) { return BindValue::Text(value); }
inline BindValue ToBind(DateTime value) { return BindValue::Integer(value.timeStamp()); }

inline Value ToValue(bool value) { return Value(value ? 1 : 0); }
inline Value ToValue(int32_t value) { return Value(value); }
inline Value ToValue(int64_t value) { return Value(value); }
inline Value ToValue(const std::string& value) { return Value(value); }
inline Value ToValue(DateTime value) { return Value(value.timeStamp()); }

}  // namespace convert

namespace detail {
// Texts take texts, numbers and flags take numbers: no silent char or pointer conversions.
template <class T, class U>
concept AssignableFrom =
    (std::is_same_v<T, std::string> && std::is_convertible_v<U, std::string_view>) ||
    (std::is_arithmetic_v<T> && std::is_arithmetic_v<std::remove_cvref_t<U>>) ||
    (std::is_same_v<T, DateTime> && std::is_same_v<std::remove_cvref_t<U>, DateTime>);
}  // namespace detail

// One column of a row object: its descriptor, a changed mark and its value. Assigning a value sets
// the mark; an update of a stored row writes the marked columns.
template <class T>
class Field {
 public:
  using value_type = T;

  explicit Field(const FieldType& fieldType)
      : descriptor_(reinterpret_cast<uintptr_t>(&fieldType) | kModified) {}
  Field(const Field&) = default;
  Field(Field&&) noexcept = default;
  // Assigning another field's value marks this field changed; it keeps its own descriptor.
  Field& operator=(const Field& other) {
    if (this != &other) set(other.value_);
    return *this;
  }
  template <class U>
  requires detail::AssignableFrom<T, U> Field& operator=(U&& value) {
    if constexpr (std::is_arithmetic_v<T>) {
      value_ = static_cast<T>(value);
    } else {
      value_ = std::forward<U>(value);
    }
    setModified(true);
    return *this;
  }

  const T& value() const { return value_; }
  operator const T&() const { return value_; }                 // NOLINT: reads like the value
  operator Value() const { return convert::ToValue(value_); }  // NOLINT: usable in conditions

  const FieldType& fieldType() const {
    return *reinterpret_cast<const FieldType*>(descriptor_ & ~kModified);
  }
  std::string name() const { return fieldType().name(); }
  std::string table() const { return fieldType().table(); }
  std::string fullName() const { return fieldType().fullName(); }
  AT_field_type type() const { return fieldType().type(); }

  bool modified() const { return (descriptor_ & kModified) != 0; }
  void setModified(bool modified) {
    descriptor_ = modified ? descriptor_ | kModified : descriptor_ & ~kModified;
  }

  // The written text of the value ("1", "-5", the text itself).
  std::string asText() const { return convert::ToText(value_); }
  BindValue bindValue() const { return convert::ToBind(value_); }
  // Loading from a result row clears the mark.
  void load(const RowReader& row, int column) {
    convert::FromColumn(row, column, value_);
    setModified(false);
  }
  void loadText(std::string_view text) {
    convert::FromText(text, value_);
    setModified(false);
  }
  // Copies descriptor, mark and value, as the assignment of whole row objects does.
  void copyStateFrom(const Field& other) {
    descriptor_ = other.descriptor_;
    value_ = other.value_;
  }

 private:
  void set(const T& value) {
    value_ = value;
    setModified(true);
  }

  // The descriptor's address with the changed mark in its lowest bit (descriptors are aligned):
  // row objects hold many fields, and their size is what selecting many rows costs.
  static constexpr uintptr_t kModified = 1;
  static_assert(alignof(FieldType) >= 2);
  uintptr_t descriptor_;
  T value_{};
};

// The declaration kinds of a schema: the value type a field holds and its type code.
namespace kinds {
struct boolean {
  using type = bool;
  static constexpr AT_field_type code = A_field_type_boolean;
};
struct integer {
  using type = int32_t;
  static constexpr AT_field_type code = A_field_type_integer;
};
struct bigint {
  using type = int64_t;
  static constexpr AT_field_type code = A_field_type_bigint;
};
struct string {
  using type = std::string;
  static constexpr AT_field_type code = A_field_type_string;
};
struct datetime {
  using type = DateTime;
  static constexpr AT_field_type code = A_field_type_datetime;
};
}  // namespace kinds

// Visits every field of a row object in column order.
class FieldVisitor {
 public:
  virtual void visit(Field<bool>& field) = 0;
  virtual void visit(Field<int32_t>& field) = 0;
  virtual void visit(Field<int64_t>& field) = 0;
  virtual void visit(Field<std::string>& field) = 0;
  virtual void visit(Field<DateTime>& field) = 0;

 protected:
  ~FieldVisitor() = default;
};

// A FieldVisitor that hands every field to one generic callable.
template <class Fn>
class FieldVisitorFn final : public FieldVisitor {
 public:
  explicit FieldVisitorFn(Fn fn) : fn_(std::move(fn)) {}
  void visit(Field<bool>& field) override { fn_(field); }
  void visit(Field<int32_t>& field) override { fn_(field); }
  void visit(Field<int64_t>& field) override { fn_(field); }
  void visit(Field<std::string>& field) override { fn_(field); }
  void visit(Field<DateTime>& field) override { fn_(field); }

 private:
  Fn fn_;
};

}  // namespace litesql
