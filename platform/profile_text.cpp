/*
 * Reads and edits INI-style text held in memory: `[section]` lines, `key=value` lines and `;`
 * comments. The lookup is a template, so 8-bit and UTF-16 text follow one set of rules.
 * `SplitLines` cuts the text into views, `ReadLine` classifies one line, and `ReadValue` walks the
 * lines while tracking whether the wanted section is open. `WriteProfileString` classifies lines
 * with the same `ReadLine`, so readers and writer agree on what is a section or a key. Nothing is
 * kept between calls, and results are copies that do not refer to the caller's text.
 */
#include "platform/profile_text.h"

#include <vector>

#include "platform/text_trim.h"

namespace velotrix::platform {
namespace {

template <typename Char>
using View = std::basic_string_view<Char>;

// Does not ask the C locale, so matching is the same in every process; letters outside ASCII keep
// their case.
template <typename Char>
Char FoldAscii(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char>
bool SameName(View<Char> a, View<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// One line of a profile, as the rules of the header read it.
template <typename Char>
struct Line {
  enum class Kind { kOther, kSection, kKey } kind = Kind::kOther;
  // kSection: the section's name; nullopt for "[" without "]", which opens no section a name
  // can match. kKey: the key.
  std::optional<View<Char>> name;
  View<Char> value;  // kKey, its quotes removed
};

template <typename Char>
Line<Char> ReadLine(View<Char> raw) {
  // Stays kOther for blank lines, comments and lines without "=", which name neither a section nor
  // a key.
  Line<Char> line;
  const View<Char> text = Trim(raw);
  if (text.empty() || text.front() == Char(';')) return line;
  if (text.front() == Char('[')) {
    line.kind = Line<Char>::Kind::kSection;
    const size_t close = text.find(Char(']'));
    // Text after the bracket is ignored: in "[ a ] trailing" `close` is 4, the three characters "
    // a " are cut out and trimmed to "a".
    if (close != View<Char>::npos) line.name = Trim(text.substr(1, close - 1));
    return line;
  }
  // The first "=" splits the line, so a value may hold more of them: "a=b=c" is key "a" with value
  // "b=c".
  const size_t equals = text.find(Char('='));
  if (equals == View<Char>::npos) return line;
  line.kind = Line<Char>::Kind::kKey;
  line.name = Trim(text.substr(0, equals));
  View<Char> value = Trim(text.substr(equals + 1));
  // The size test keeps a lone quote from counting as both ends of a pair. One pair goes at most,
  // and blanks inside it stay.
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == Char('"') || value.front() == Char('\''))) {
    value = value.substr(1, value.size() - 2);
  }
  line.value = value;
  return line;
}

// The lines of `text` split at "\n" (a "\r" before it stays, as a blank of the line).
template <typename Char>
std::vector<View<Char>> SplitLines(View<Char> text) {
  std::vector<View<Char>> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(Char('\n'), start);
    if (end == View<Char>::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

template <typename Char>
std::optional<std::basic_string<Char>> ReadValue(View<Char> text, View<Char> section,
                                                 View<Char> key) {
  bool inSection = false;
  for (const View<Char> raw : SplitLines(text)) {
    const Line<Char> line = ReadLine(raw);
    if (line.kind == Line<Char>::Kind::kSection) {
      // Decided anew at each section line, so a section that occurs twice is searched in both
      // places until the key turns up.
      inSection = line.name.has_value() && SameName(*line.name, section);
    } else if (inSection && line.kind == Line<Char>::Kind::kKey && SameName(*line.name, key)) {
      return std::basic_string<Char>(line.value);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadProfileString(std::string_view text, std::string_view section,
                                             std::string_view key) {
  return ReadValue(text, section, key);
}

std::optional<std::u16string> ReadProfileString(std::u16string_view text,
                                                std::u16string_view section,
                                                std::u16string_view key) {
  return ReadValue(text, section, key);
}

int32_t ReadProfileInt(std::string_view text, std::string_view section, std::string_view key,
                       int32_t fallback) {
  const std::optional<std::string> value = ReadValue(text, section, key);
  if (!value) return fallback;
  // Trimmed a second time because blanks inside quotes survive `ReadLine`: the value of `I=" 7 "`
  // still starts with one.
  std::string_view digits = Trim(*value);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    // Stopping here also keeps `number` far from overflow: 99999999999 ends the loop at its tenth
    // digit.
    if (number > int64_t{INT32_MAX} + 1) break;  // saturated either way
  }
  // The magnitude 2147483648 has no positive int32_t, so it is mapped to INT32_MIN before the
  // cast; smaller ones are negated as 64-bit numbers.
  if (negative) return number > int64_t{INT32_MAX} ? INT32_MIN : static_cast<int32_t>(-number);
  return number > INT32_MAX ? INT32_MAX : static_cast<int32_t>(number);
}

// Rebuilds the whole text with "\r\n" after each line, whatever ended the lines before. The key
// line is replaced, added at the end of its section, or appended together with a new section.
std::string WriteProfileString(std::string_view text, std::string_view section,
                               std::string_view key, std::string_view value) {
  std::vector<std::string_view> lines = SplitLines(text);
  for (std::string_view& line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  const std::string keyLine = std::string(key) + "=" + std::string(value);
  bool inSection = false;
  bool sectionSeen = false;
  std::optional<size_t> replaceAt;
  size_t insertAt = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line<char> line = ReadLine(lines[i]);
    if (line.kind == Line<char>::Kind::kSection) {
      // The next section line ends the search, so a missing key goes into the first section of
      // that name even if a later one repeats it.
      if (inSection) {
        insertAt = i;
        break;
      }
      inSection = line.name.has_value() && SameName(*line.name, section);
      if (inSection) {
        sectionSeen = true;
        insertAt = i + 1;
      }
    } else if (inSection && line.kind == Line<char>::Kind::kKey && SameName(*line.name, key)) {
      replaceAt = i;
      break;
    } else if (inSection) {
      insertAt = i + 1;
    }
  }
  std::string sectionLine;
  // Holds views, not copies: `keyLine` and `sectionLine` must live until the result has been
  // joined below.
  std::vector<std::string_view> out(lines.begin(), lines.end());
  if (replaceAt) {
    out[*replaceAt] = keyLine;
  } else {
    if (!sectionSeen) {
      sectionLine = "[" + std::string(section) + "]";
      out.push_back(sectionLine);
      insertAt = out.size();
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), keyLine);
  }
  std::string result;
  for (std::string_view line : out) {
    result += line;
    result += "\r\n";
  }
  return result;
}

}  // namespace velotrix::platform
