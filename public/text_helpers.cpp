#include "public/text_helpers.h"

#include <algorithm>
#include <cstring>

#include "platform/system_info.h"
#include "public/number_text.h"
#include "public/string_conversion.h"

namespace velotrix {
namespace {

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The length of the valid UTF-8 sequence `text` starts with (a lead byte of 0x80 or above), or 0
// when it starts with none: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8SequenceLength(std::string_view text) {
  const auto at = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  size_t length = 0;
  // The bounds of the second byte; the later ones are 0x80 to 0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF above
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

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

std::string EscapeControlBytes(std::string_view text, LineFeedEscape lineFeed, QuoteEscape quote) {
  std::string out;
  out.reserve(text.size());
  const auto hexByte = [&out](unsigned char byte) {
    out += "\\x";
    out += kUpperHexDigits[byte >> 4];
    out += kUpperHexDigits[byte & 15];
  };
  size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte == '\\') {
        out += "\\\\";
      } else if (byte == '"' && quote == QuoteEscape::kBackslash) {
        out += "\\\"";
      } else if (byte == '\n' && lineFeed == LineFeedEscape::kBackslashN) {
        out += "\\n";
      } else if (byte < 0x20 || byte == 0x7F) {
        hexByte(byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    const size_t length = Utf8SequenceLength(text.substr(at));
    if (length == 0) {
      // Not UTF-8: this byte alone; what follows is looked at afresh.
      hexByte(byte);
      ++at;
    } else if (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      // C1 controls, U+0080 to U+009F: some terminals act on them (U+009B starts a sequence).
      out += "\\u00";
      out += kUpperHexDigits[static_cast<unsigned char>(text[at + 1]) >> 4];
      out += kUpperHexDigits[static_cast<unsigned char>(text[at + 1]) & 15];
      at += length;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

std::string QuoteEscapedBytes(std::string_view text, LineFeedEscape lineFeed) {
  std::string quoted(1, '"');
  quoted += EscapeControlBytes(text, lineFeed, QuoteEscape::kBackslash);
  quoted += '"';
  return quoted;
}

}  // namespace velotrix
