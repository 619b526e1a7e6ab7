// Blanks cut from both ends of a text: the one rule of every line-based text the system reads
// (deployment settings, INI profiles, skin descriptions, server scripts); and the words of a
// command line (the server's scripts, velotrix-host's commands). Pure functions; safe from any
// thread.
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

// The separators of the words of a command line: space and tab.
inline constexpr std::string_view kWordBreaks = " \t";

// The next word of `*rest`, as a view into it; `*rest` keeps what follows the word, its separating
// blanks removed, so that a text that ends the line is the rest as it stands. An empty word when
// none is left (`*rest` is empty then).
//   "  send 1002  hi  there" -> "send", rest "1002  hi  there"
inline std::string_view NextWord(std::string_view* rest) {
  const size_t start = rest->find_first_not_of(kWordBreaks);
  if (start == std::string_view::npos) {
    *rest = {};
    return {};
  }
  rest->remove_prefix(start);
  const size_t end = rest->find_first_of(kWordBreaks);
  const std::string_view word = rest->substr(0, end);
  const size_t next =
      end == std::string_view::npos ? end : rest->find_first_not_of(kWordBreaks, end);
  *rest = next == std::string_view::npos ? std::string_view() : rest->substr(next);
  return word;
}

}  // namespace velotrix::platform
