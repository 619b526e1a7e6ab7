// Blanks cut from both ends of a text: the one rule of every line-based text the system reads
// (deployment settings, INI profiles, skin descriptions, server scripts). Pure functions; safe
// from any thread.
#pragma once

#include <string_view>

namespace velotrix::platform {

// The blanks: space, tab, line feed, carriage return, vertical tab and form feed, which are the C
// locale's white space. A line of a file written on Windows keeps its "\r" until it is trimmed.
inline constexpr std::string_view kBlanks = " \t\n\r\v\f";
inline constexpr std::u16string_view kBlanks16 = u" \t\n\r\v\f";

// `text` without its leading and trailing blanks, as a view into `text`.
//   "  key = a b \r" -> "key = a b";  " \t\r" -> "";  u" x\t" -> u"x"
inline std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

inline std::u16string_view Trim(std::u16string_view text) {
  const size_t first = text.find_first_not_of(kBlanks16);
  if (first == std::u16string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks16) - first + 1);
}

}  // namespace velotrix::platform
