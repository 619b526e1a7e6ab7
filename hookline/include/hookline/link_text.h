// The link the browser hands the URL handler: decoding (percent, plus, the UTF-8 of links into the
// ANSI code page), the link text with its verb, the parameters, and the check a link passes before
// anything is done with it; the messenger reads the link text it is started with by the same
// rules. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velotrix::hookline {

// Longest link text handled, in UTF-16 units; a longer link is refused.
inline constexpr size_t kMaxLinkChars = 2048;

// Percent and plus decoding: "%" and two hexadecimal digits give that byte (a character that is
// not a digit counts as 15 in the high and as 255 in the low position, so "%zz" gives 0xFF), "+"
// gives a space, every other byte is copied. A "%" with fewer than two characters after it is
// copied as it stands.
//   "%41%62" -> "Ab";  "a+b" -> "a b";  "%zz" -> "\xFF";  "%4" -> "%4"
std::string UrlDecode(std::string_view bytes);

// A byte below 0x80 is copied; a byte of 0x80 or above starts a three-byte sequence (whatever its
// value), whose UTF-16 unit ((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F)) is written in
// the ANSI code page ("?" when it lacks it). A sequence cut short by the end is dropped; a unit 0
// ends the text.
//   "\xE4\xBD\xA0" -> "\xC4\xE3" (U+4F60 in GBK)
std::string DecodeUtf8ToAnsi(std::string_view bytes);

// UrlDecode, cut at the first zero byte, then DecodeUtf8ToAnsi.
std::string DecodeLinkText(std::string_view bytes);

// The link text of the handler's command line (`commandLine`: UTF-16, the link in double quotes
// as the browser passes it): converted to GBK, DecodeLinkText, back to UTF-16, and cut just before
// its last double quote (empty when it has none).
//   u"\"Velotrix:chat/?username=a%41\"" -> u"\"Velotrix:chat/?username=aA"
std::u16string LinkTextOfCommandLine(std::u16string_view commandLine);

// The verb: the link text up to its last "/", then the part after that part's last ":".
//   u"\"Velotrix:chat/?u=x" -> u"chat";  no "/" -> u""
std::u16string VerbOfLink(std::u16string_view linkText);

// The link's own check before it is acted on: at most kMaxLinkChars, no control character, and
// (after the opening quote) a scheme name and ":" at its start, so that it can never read as an
// option of a program it is passed to.
bool IsLinkAcceptable(std::u16string_view linkText);
// Why IsLinkAcceptable refuses `linkText`, as a clause for the user (UTF-8); empty when it does
// not.
//   u"\"Velotrix:chat/?u=a\nb" -> "it holds the control character U+000A once decoded"
//   u"\"--help=x" -> "it does not start with a scheme name and \":\" (Velotrix:chat/?...)"
std::string WhyLinkIsRefused(std::u16string_view linkText);

// The value of parameter `key` in the link `rawLink` as the browser passed it (UTF-16, not yet
// decoded): the query after the first "?" (after the last "/" when there is none) is split at
// "&", each piece at its first "=", and the first piece whose key equals `key` exactly gives its
// value, decoded as DecodeLinkText does and read as GBK. Empty when no key matches. An encoded
// "&" or "=" stays inside its value.
//   (u"username", u"V:chat/?xusername=a&username=b%26c") -> u"b&c"
std::u16string GetLinkParameter(std::u16string_view key, std::u16string_view rawLink);

// The value of parameter `key` in a link text already decoded (what the handler starts the
// messenger with): found as GetLinkParameter finds it, taken as it stands. Empty when no key
// matches.
//   (u"username", u"Velotrix:chat/?username=\u4F60&x=1") -> u"\u4F60"
std::u16string LinkTextParameter(std::u16string_view key, std::u16string_view linkText);

}  // namespace velotrix::hookline
