#include "platform/text_encoding.h"

#include <iconv.h>
#include <strings.h>

#include <algorithm>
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

// Whether the encoding writes every character (a Unicode form), so that nothing is lost on the way
// into it.
bool IsUnicodeName(const char* code) {
  return strncasecmp(code, "UTF", 3) == 0 || strncasecmp(code, "UCS", 3) == 0;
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

// `input` converted as ConvertEncoding says, but taking iconv's word that nothing was lost;
// `context` begins every error.
Result<std::string> ConvertWithIconv(std::string_view input, const char* fromCode,
                                     const char* toCode, const std::string& context) {
  IconvLease cd(toCode, fromCode);
  if (!cd.ok()) return Result<std::string>::Error(context + ": unknown encoding");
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

// The offset of the character of `input` (in `code`) where `input` and `other` first differ.
size_t FirstDifferingCharacter(std::string_view input, std::string_view other, const char* code) {
  size_t offset = static_cast<size_t>(
      std::mismatch(input.begin(), input.end(), other.begin(), other.end()).first - input.begin());
  if (IsUtf8Name(code)) {
    while (offset > 0 && offset < input.size() &&
           (static_cast<unsigned char>(input[offset]) & 0xC0) == 0x80) {
      --offset;
    }
  } else if (strcasecmp(code, kCodeUtf16Le) == 0) {
    offset &= ~size_t{1};
    // The second unit of a surrogate pair: the character starts at the first.
    if (offset >= 2 && offset + 1 < input.size() &&
        (static_cast<unsigned char>(input[offset + 1]) & 0xFC) == 0xDC) {
      offset -= 2;
    }
  }
  return std::min(offset, input.size());
}

}  // namespace

Result<std::string> ConvertEncoding(std::string_view input, const char* fromCode,
                                    const char* toCode) {
  std::string context = std::string("cannot convert from ") + fromCode + " to " + toCode;
  if (input.empty()) {
    IconvLease cd(toCode, fromCode);
    if (!cd.ok()) return Result<std::string>::Error(context + ": unknown encoding");
    return std::string();
  }
  // iconv copies UTF-8 to UTF-8 unchecked: validate here so that malformed input is an error.
  if (IsUtf8Name(fromCode) && IsUtf8Name(toCode)) {
    IconvLease cd(toCode, fromCode);
    if (!cd.ok()) return Result<std::string>::Error(context + ": unknown encoding");
    bool cutOff = false;
    size_t offset = FirstMalformedUtf8(input, cutOff);
    if (offset == input.size()) return std::string(input);
    if (cutOff) return Result<std::string>::Error(context + ": incomplete character at the end");
    return Result<std::string>::Error(context + ": invalid or unmappable character at byte " +
                                      std::to_string(offset));
  }
  Result<std::string> output = ConvertWithIconv(input, fromCode, toCode, context);
  if (!output.ok() || IsUnicodeName(toCode)) return output;
  // Into a code page, glibc drops some characters the page lacks instead of failing (the tag
  // characters U+E0000-U+E007F): a text that does not come back as it was lost one, and two such
  // texts would read as one (two user names naming one folder).
  Result<std::string> back = ConvertWithIconv(*output, toCode, fromCode, context);
  if (back.ok() && *back == input) return output;
  return Result<std::string>::Error(
      context + ": invalid or unmappable character at byte " +
      std::to_string(FirstDifferingCharacter(input, back.ok() ? *back : "", fromCode)));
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
