// Small text helpers every library compiles in: replacement, splitting at "*", 32-bit number
// texts, GUID texts and control characters escaped for one line of text. Pure functions
// (NewGuidText reads the system's random source); safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velotrix {

// Replaces every occurrence of `what` in `text` by `with`, from the front; the search goes on
// behind each inserted replacement, so `with` may contain `what`. Returns a copy of the changed
// text. An empty or null `what`, or a null `with`, leaves `text` unchanged.
//   text "a>b>c", what ">", with "/:}" -> "a/:}b/:}c";  text "aa", "a" -> "aa" gives "aaaa"
std::string ReplaceAll(std::string& text, const char* what, const char* with);

// Appends the pieces of `text` between "*" separators to `out`, in order. The piece after the
// last "*" is always appended: "x*" gives "x" and "", "" gives one "".
void SplitByStar(const std::string& text, std::vector<std::string>& out);

// The leading decimal number of `text` as a 32-bit `atol` reads it (saturating); 0 for null.
//   "  -42abc" -> -42
int32_t SafeAtol(const char* text);

// `text` in the ANSI code page, then SafeAtol.
int32_t WideToLong(std::u16string_view text);

// Decimal text of an unsigned 32-bit number: 4294967295 -> "4294967295" / u"4294967295".
std::string FormatUnsigned(uint32_t value);
std::u16string FormatUnsignedWide(uint32_t value);

// The 16 bytes of a GUID, in the order its text shows them, as upper-case hexadecimal without
// braces, 36 characters:
//   {0x6B, 0x29, 0xFC, 0x40, 0xCA, 0x47, ..., 0x62, 0xDA} -> "6B29FC40-CA47-1067-B31D-00DD010662DA"
std::string FormatGuid(const std::array<uint8_t, 16>& bytes);

// A new GUID in the form of FormatGuid: u"6B29FC40-CA47-1067-B31D-00DD010662DA". Empty when no
// GUID can be made.
std::u16string NewGuidText();

// How EscapeControlBytes writes a line feed: as any other control character, or as "\n".
enum class LineFeedEscape { kHex, kBackslashN };
// How EscapeControlBytes writes a double quote: as it stands, or as "\"" (for a text shown
// between double quotes).
enum class QuoteEscape { kKeep, kBackslash };

// `text` as one line for a terminal or a log that maps back to exactly one text: what a terminal
// acts on, and what is no valid UTF-8, is written as an escape, and the backslash that starts
// every escape as "\\"; valid UTF-8 stays readable as it stands.
// - a C0 control (below 0x20), DEL (0x7F) and each byte that is not part of a valid UTF-8
//   sequence (a stray continuation byte, an overlong form, a surrogate, a cut sequence): "\x" and
//   two upper-case hexadecimal digits (a line feed as "\n" with kBackslashN);
// - a C1 control (U+0080 to U+009F, bytes C2 80 to C2 9F; U+009B is the 8-bit CSI): "\u" and
//   four upper-case hexadecimal digits;
// - a backslash as two; a double quote as a backslash and the quote with QuoteEscape::kBackslash.
//   "a\x01z\nc" -> "a\\x01z\\x0Ac";  with kBackslashN -> "a\\x01z\\nc"
//   "\xC2\x9B" "2J" -> "\\u009B2J";  "\xFF" -> "\\xFF";  the text \x01 -> "\\\\x01"
std::string EscapeControlBytes(std::string_view text,
                               LineFeedEscape lineFeed = LineFeedEscape::kHex,
                               QuoteEscape quote = QuoteEscape::kKeep);

// `text` escaped as EscapeControlBytes does with QuoteEscape::kBackslash, between double quotes:
//   say "hi" -> "\"say \\\"hi\\\"\""
std::string QuoteEscapedBytes(std::string_view text,
                              LineFeedEscape lineFeed = LineFeedEscape::kHex);

namespace detail {

// ASCII text (digits, hexadecimal, formatted times) widened unit by unit: "12:05" -> u"12:05".
inline std::u16string WidenAscii(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace detail
}  // namespace velotrix
