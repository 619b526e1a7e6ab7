// Strict text conversions between encodings (glibc iconv). Malformed input, or a character that
// the target encoding lacks, is an error: nothing is replaced or dropped. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/status.h"

namespace velotrix::platform {

// Code names as iconv spells them; the system uses these four.
inline constexpr const char* kCodeGbk = "CP936";
inline constexpr const char* kCodeBig5 = "CP950";
inline constexpr const char* kCodeUtf8 = "UTF-8";
inline constexpr const char* kCodeUtf16Le = "UTF-16LE";

// `input` converted from `fromCode` to `toCode`. The whole input counts, zero bytes included. Into
// a code page (GBK, Big5), the result must convert back to `input`: a character the page would drop
// or stand in for another (glibc drops the tag characters U+E0000-U+E007F) is an error too.
// Errors name the byte offset: "cannot convert from CP936 to UTF-8: invalid or unmappable
// character at byte 3", "... incomplete character at the end", "unknown encoding ...".
//   ConvertEncoding("\xC4\xE3", "CP936", "UTF-8") -> "\xE4\xBD\xA0" (U+4F60)
VELOTRIX_EXPORT Result<std::string> ConvertEncoding(std::string_view input, const char* fromCode,
                                                    const char* toCode);

// UTF-8 <-> UTF-16 (host order char16_t). Overlong forms, encoded surrogates and unpaired
// surrogates are errors. Empty gives empty.
VELOTRIX_EXPORT Result<std::u16string> Utf8ToUtf16(std::string_view utf8);
VELOTRIX_EXPORT Result<std::string> Utf16ToUtf8(std::u16string_view utf16);

// The system's ANSI code page: the deployment setting ansi_code_page, 936 (GBK) by default; 950
// (Big5) is the only other value allowed, anything else reads as 936.
VELOTRIX_EXPORT int AnsiCodePage();

// iconv's name of a code page: 936 -> "CP936", 950 -> "CP950", 65001 -> "UTF-8"; nullptr for
// other numbers.
VELOTRIX_EXPORT const char* CodeNameOfCodePage(int codePage);

}  // namespace velotrix::platform
