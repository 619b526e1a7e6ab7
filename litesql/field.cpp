/*
 * Converts field values to text and reads them back from text or from result columns. Reading
 * takes the leading number and ignores what follows, so text without a number gives 0 or false and
 * no error. Booleans, 64-bit integers and times all rest on ToBigint, while 32-bit text goes to
 * Atol32.
 */
#include "litesql/field.h"

#include <limits>

#include "public/number_text.h"

namespace litesql {

const Values& FieldType::values() const {
  // One shared empty list, so the returned reference stays valid for a field without values.
  static const Values kNone;
  return options_.values != nullptr ? *options_.values : kNone;
}

namespace convert {
namespace {

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Clamps to the nearest limit: 4294967295 becomes 2147483647, where a plain cast would give -1.
int32_t Saturate32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

std::string ToText(bool value) { return value ? "1" : "0"; }
std::string ToText(int32_t value) { return std::to_string(value); }
std::string ToText(int64_t value) { return std::to_string(value); }
std::string ToText(const std::string& value) { return value; }
std::string ToText(DateTime value) { return std::to_string(value.timeStamp()); }

int32_t ToInteger(std::string_view text) { return velotrix::Atol32(text); }

int64_t ToBigint(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // The magnitude of INT64_MIN is one more than INT64_MAX; accumulate unsigned and stop at the
  // limit.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
    // Tests before multiplying, so the product cannot wrap. With a magnitude of 922337203685477580
    // and the positive limit, a digit 7 still fits, but 8 lowers the bound to 922337203685477579
    // and sets overflow. Once set, it stays set for the remaining digits.
    if (!overflow && magnitude > (limit - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  if (overflow) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  // Negates while still unsigned: for 2^63 this yields INT64_MIN, where negating a signed value
  // would overflow.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// Any nonzero leading integer is true, so "2" and "-1" are true, while "0.5" stops at the point
// and is false.
bool ToBoolean(std::string_view text) { return ToBigint(text) != 0; }

// An integer column is read as its value, which equals reading its decimal text; everything else
// (text, real, blob, NULL) goes through the text rules.
void FromColumn(const RowReader& row, int column, bool& out) {
  out = row.isInteger(column) ? row.getInteger(column) != 0 : ToBoolean(row.getText(column));
}
void FromColumn(const RowReader& row, int column, int32_t& out) {
  out = row.isInteger(column) ? Saturate32(row.getInteger(column)) : ToInteger(row.getText(column));
}
void FromColumn(const RowReader& row, int column, int64_t& out) {
  out = row.isInteger(column) ? row.getInteger(column) : ToBigint(row.getText(column));
}
void FromColumn(const RowReader& row, int column, std::string& out) {
  out.assign(row.getText(column));
}
void FromColumn(const RowReader& row, int column, DateTime& out) {
  int64_t seconds = 0;
  // Picks the int64_t overload, so a time follows the same rules as a 64-bit integer.
  FromColumn(row, column, seconds);
  out = DateTime(seconds);
}

void FromText(std::string_view text, bool& out) { out = ToBoolean(text); }
void FromText(std::string_view text, int32_t& out) { out = ToInteger(text); }
void FromText(std::string_view text, int64_t& out) { out = ToBigint(text); }
void FromText(std::string_view text, std::string& out) { out.assign(text); }
void FromText(std::string_view text, DateTime& out) { out = DateTime(ToBigint(text)); }

}  // namespace convert
}  // namespace litesql
