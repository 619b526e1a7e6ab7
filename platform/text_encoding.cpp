#include "platform/text_encoding.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/deploy_settings.h"
#include "platform/iconv_pool.h"

namespace velotrix::platform {
namespace {

std::string Utf16ToLeBytes(std::u16string_view text) {
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return bytes;
}

std::u16string LeBytesToUtf16(std::string_view bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return text;
}

bool IsUtf8Name(const char* code) {
  return strcasecmp(code, "UTF-8") == 0 || strcasecmp(code, "UTF8") == 0;
}

// The offset of the first malformed sequence (overlong, surrogate, above U+10FFFF, stray or
// missing continuation byte), input.size() when the whole input is well formed; `cutOff` tells
// whether the input ends inside a sequence that would otherwise be well formed.
size_t FirstMalformedUtf8(std::string_view input, bool& cutOff) {
  cutOff = false;
  size_t i = 0;
  while (i < input.size()) {
    unsigned char lead = static_cast<unsigned char>(input[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80;  // the allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return i;
    }
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= input.size()) {
        cutOff = true;
        return i;
      }
      unsigned char c = static_cast<unsigned char>(input[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return i;
    }
    i += length;
  }
  return i;
}

}  // namespace

Result<std::string> ConvertEncoding(std::string_view input, const char* fromCode,
                                    const char* toCode) {
  std::string context = std::string("cannot convert from ") + fromCode + " to " + toCode;
  IconvLease cd(toCode, fromCode);
  if (!cd.ok()) return Result<std::string>::Error(context + ": unknown encoding");
  if (input.empty()) return std::string();
  // iconv copies UTF-8 to UTF-8 unchecked: validate here so that malformed input is an error.
  if (IsUtf8Name(fromCode) && IsUtf8Name(toCode)) {
    bool cutOff = false;
    size_t offset = FirstMalformedUtf8(input, cutOff);
    if (offset == input.size()) return std::string(input);
    if (cutOff) return Result<std::string>::Error(context + ": incomplete character at the end");
    return Result<std::string>::Error(context + ": invalid or unmappable character at byte " +
                                      std::to_string(offset));
  }

  // Every target byte sequence of these encodings is at most four times its source.
  std::string output(input.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(input.data());  // iconv's signature; it does not write the input
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  while (inLeft > 0) {
    if (iconv(cd.get(), &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) continue;
    size_t offset = input.size() - inLeft;
    if (errno == E2BIG) {
      size_t used = output.size() - outLeft;
      output.resize(output.size() * 2);
      out = output.data() + used;
      outLeft = output.size() - used;
      continue;
    }
    if (errno == EINVAL)
      return Result<std::string>::Error(context + ": incomplete character at the end");
    return Result<std::string>::Error(context + ": invalid or unmappable character at byte " +
                                      std::to_string(offset));
  }
  // Flush a shift state (none of our encodings has one; harmless otherwise).
  if (iconv(cd.get(), nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) {
    return Result<std::string>::Error(context + ": cannot finish the conversion");
  }
  output.resize(output.size() - outLeft);
  return output;
}

Result<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  Result<std::string> bytes = ConvertEncoding(utf8, kCodeUtf8, kCodeUtf16Le);
  if (!bytes.ok()) return bytes.status();
  return LeBytesToUtf16(*bytes);
}

Result<std::string> Utf16ToUtf8(std::u16string_view utf16) {
  return ConvertEncoding(Utf16ToLeBytes(utf16), kCodeUtf16Le, kCodeUtf8);
}

int AnsiCodePage() {
  std::string value = DeploySetting("ansi_code_page", "936");
  if (value == "936") return 936;
  if (value == "950") return 950;
  DebugOutput("velotrix.conf: ansi_code_page \"" + value + "\" is not 936 or 950; using 936\n");
  return 936;
}

const char* CodeNameOfCodePage(int codePage) {
  switch (codePage) {
    case 936:
      return kCodeGbk;
    case 950:
      return kCodeBig5;
    case 65001:
      return kCodeUtf8;
    default:
      return nullptr;
  }
}

}  // namespace velotrix::platform
