/*
 * Turns decimal text into 32-bit numbers and back without throwing on bad input. Both parsers skip
 * white space, take one optional sign through ReadPrefix and read digits up to the first other
 * character; text without digits gives 0. Out-of-range values saturate instead of wrapping.
 */
#include "public/number_text.h"

#include <limits>

namespace velotrix {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Skips white space and reads an optional sign; returns the position of the first digit candidate.
size_t ReadPrefix(std::string_view text, bool* negative) {
  size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  *negative = false;
  // One sign at most is taken; in "- 5" the space after it ends the number before a digit, giving
  // 0.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    *negative = text[pos] == '-';
    ++pos;
  }
  return pos;
}

}  // namespace

int32_t Atol32(std::string_view text) {
  bool negative = false;
  size_t pos = ReadPrefix(text, &negative);
  // Accumulate as a magnitude in 64 bits and stop growing once past the 32-bit range.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    // Once past the limit the digits are passed over without being added, so the 64-bit magnitude
    // cannot wrap however long the text is.
    if (!overflow) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(text[pos] - '0');
      if (magnitude > limit) overflow = true;
    }
  }
  if (overflow) {
    return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  }
  // Negated in 64 bits because 2147483648, the magnitude of the smallest value, does not fit
  // int32_t.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                  : static_cast<int32_t>(magnitude);
}

uint32_t Strtoul32(std::string_view text) {
  bool negative = false;
  size_t pos = ReadPrefix(text, &negative);
  uint64_t magnitude = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[pos] - '0');
    // Checked per digit, before the sign is applied: "-4294967296" also gives 4294967295.
    if (magnitude > std::numeric_limits<uint32_t>::max()) {
      return std::numeric_limits<uint32_t>::max();
    }
  }
  const uint32_t value = static_cast<uint32_t>(magnitude);
  // Negatives wrap modulo 2^32, so "-1" becomes 4294967295.
  return negative ? static_cast<uint32_t>(0u - value) : value;
}

std::string NumberToText(uint32_t value) { return std::to_string(value); }
std::string NumberToText(int32_t value) { return std::to_string(value); }

}  // namespace velotrix
