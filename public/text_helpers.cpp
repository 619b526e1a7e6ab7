#include "public/text_helpers.h"

#include <algorithm>
#include <cstring>

#include "platform/system_info.h"
#include "public/number_text.h"
#include "public/string_conversion.h"

namespace velotrix {
namespace {

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

}  // namespace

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

std::string FormatGuid(const std::array<uint8_t, 16>& bytes) {
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kUpperHexDigits[bytes[i] >> 4];
    text += kUpperHexDigits[bytes[i] & 15];
  }
  return text;
}

std::u16string NewGuidText() {
  Result<platform::Guid> guid = platform::NewGuid();
  if (!guid.ok()) return std::u16string();
  // The first three fields are numbers whose text shows their most significant byte first.
  std::array<uint8_t, 16> bytes;
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(guid->data1 >> (24 - 8 * i));
  bytes[4] = static_cast<uint8_t>(guid->data2 >> 8);
  bytes[5] = static_cast<uint8_t>(guid->data2);
  bytes[6] = static_cast<uint8_t>(guid->data3 >> 8);
  bytes[7] = static_cast<uint8_t>(guid->data3);
  std::copy(guid->data4.begin(), guid->data4.end(), bytes.begin() + 8);
  return detail::WidenAscii(FormatGuid(bytes));
}

std::string EscapeControlBytes(std::string_view text, LineFeedEscape lineFeed) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\n' && lineFeed == LineFeedEscape::kBackslashN) {
      out += "\\n";
    } else {
      out += "\\x";
      out += kUpperHexDigits[byte >> 4];
      out += kUpperHexDigits[byte & 15];
    }
  }
  return out;
}

}  // namespace velotrix
