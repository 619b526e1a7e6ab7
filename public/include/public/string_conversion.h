// Code-page conversions between GBK (code page 936), Big5 (950), UTF-8 (65001) and UTF-16, all
// through UTF-16, with simplified-to-traditional Chinese mapping on the way into Big5.
// The "local" multibyte form is Big5 when the system's ANSI code page (the deployment setting
// ansi_code_page, read anew on every call) is 950, else GBK. Stateless; safe from any thread.
//
// Like the original platform's conversions these never fail on content: a character that the
// target code page lacks becomes "?", and a malformed or truncated byte sequence in the source
// becomes U+FFFD (which a code page then writes as "?"). Empty input gives empty output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace velotrix {

// Code pages these conversions know.
constexpr uint32_t kCodePageGbk = 936;
constexpr uint32_t kCodePageBig5 = 950;
constexpr uint32_t kCodePageUtf8 = 65001;

class CStringConversion {
 public:
  virtual ~CStringConversion() = default;

  // `text` converted from code page `from` to code page `to` through UTF-16; its full length
  // counts, zero bytes included. Error only for a code page other than the three above.
  //   ConvertCodePage(936, 65001, "\xC4\xE3") -> "\xE4\xBD\xA0" (U+4F60)
  static Result<std::string> ConvertCodePage(uint32_t from, uint32_t to, std::string_view text);
  // The same conversion done on `text` itself; false, and `text` unchanged, for an unknown
  // code page.
  static bool ConvertCodePageInPlace(uint32_t from, uint32_t to, std::string& text);

  // Big5 -> GBK.
  static std::string Big5ToGbk(std::string_view big5);
  // GBK -> traditional characters -> Big5, "?" for every character Big5 lacks.
  //   GbkToBig5(GBK of U+56FD U+3042) -> "\xB0\xEA?" (U+570B, then no Big5 form)
  static std::string GbkToBig5(std::string_view gbk);

  // Every simplified character mapped to its traditional form (ICU's Hans-Hant transliteration);
  // the byte form reads and writes GBK. Text is returned unchanged when ICU lacks the mapping.
  static std::string ToTraditionalChinese(std::string_view gbk);
  static std::u16string ToTraditionalChinese(std::u16string_view text);

  // 950 when the system's ANSI code page is 950, else 936.
  static uint32_t GetCodePage();
  // Local multibyte text (GetCodePage) -> UTF-16.
  static std::u16string ToUnicode(std::string_view text);
  // UTF-16 -> local multibyte text; on a 950 system the text is mapped to traditional first.
  static std::string FromUnicode(std::u16string_view text);
};

// Text in the system's Chinese encoding (Big5 on a 950 system, else GBK) -> UTF-8.
std::string GbkOrBig5ToUtf8(std::string_view text);
// UTF-8 -> GBK; on a 950 system then GbkToBig5.
std::string Utf8ToGbkOrBig5(std::string_view utf8);
// GBK -> UTF-16; on a 950 system the text passes through GbkToBig5 (so it shows traditional
// characters, "?" for those Big5 lacks).
std::u16string GbkOrBig5ToUnicode(std::string_view gbk);
// UTF-16 -> GBK; on a 950 system through Big5 (traditional characters, written in GBK).
std::string UnicodeToGbk(std::u16string_view text);
// The same two under the names the caches use.
inline std::u16string GbkToUnicode(std::string_view gbk) { return GbkOrBig5ToUnicode(gbk); }
// UTF-8 -> GBK; on a 950 system through Big5 and back, as UnicodeToGbk.
std::string Utf8ToGbk(std::string_view utf8);

// ANSI code page <-> UTF-16. The byte input ends at its first zero byte.
std::u16string AnsiToUnicode(std::string_view text);
std::string UnicodeToAnsi(std::u16string_view text);
// UTF-8 <-> UTF-16. The byte input ends at its first zero byte.
std::string UnicodeToUtf8(std::u16string_view text);
std::u16string Utf8ToUnicode(std::string_view utf8);

// Converts `input`, up to its first zero byte, from `from` to `to` through fixed buffers of 4096
// UTF-16 units and 8192 bytes, copies the result and its terminating zero into `output` and
// returns the result's length in bytes. Returns -1, with empty text in `output` (when outputSize
// > 0), when a code page is unknown, the input needs more than 4095 UTF-16 units, the result
// more than 8191 bytes, or `output` cannot hold the result and its zero. Nothing is written past
// `outputSize` bytes.
int ConvertCodePageBuf(uint32_t from, uint32_t to, std::string_view input, char* output,
                       size_t outputSize);

}  // namespace velotrix
