#include "public/text_helpers.h"

#include <cstdio>
#include <cstring>

#include "platform/system_info.h"
#include "public/number_text.h"
#include "public/string_conversion.h"

namespace velotrix {

std::string ReplaceAll(std::string& text, const char* what, const char* with) {
  if (what == nullptr || with == nullptr || *what == '\0') return text;
  const std::string_view needle(what);
  const std::string_view replacement(with);
  size_t found = text.find(needle);
  if (found == std::string::npos) return text;
  // One pass into a new text: the same result as replacing in place from the front and searching
  // on behind each replacement, without moving the tail for every hit.
  std::string changed;
  changed.reserve(text.size());
  size_t start = 0;
  while (found != std::string::npos) {
    changed.append(text, start, found - start);
    changed.append(replacement);
    start = found + needle.size();
    found = text.find(needle, start);
  }
  changed.append(text, start, std::string::npos);
  text = std::move(changed);
  return text;
}

void SplitByStar(const std::string& text, std::vector<std::string>& out) {
  size_t start = 0;
  while (true) {
    size_t star = text.find('*', start);
    if (star == std::string::npos) break;
    out.push_back(text.substr(start, star - start));
    start = star + 1;
  }
  out.push_back(text.substr(start));
}

int32_t SafeAtol(const char* text) { return text == nullptr ? 0 : Atol32(text); }

int32_t WideToLong(std::u16string_view text) { return Atol32(UnicodeToAnsi(text)); }

std::string FormatUnsigned(uint32_t value) { return NumberToText(value); }

std::u16string FormatUnsignedWide(uint32_t value) {
  return detail::WidenAscii(NumberToText(value));
}

std::u16string NewGuidText() {
  Result<platform::Guid> guid = platform::NewGuid();
  if (!guid.ok()) return std::u16string();
  const auto& d = guid->data4;
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(guid->data1), static_cast<unsigned>(guid->data2),
                static_cast<unsigned>(guid->data3), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
  return detail::WidenAscii(text);
}

}  // namespace velotrix
