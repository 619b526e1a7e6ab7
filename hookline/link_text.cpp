/*
 * Decodes the link on a command line into text, judges whether it is acceptable, and picks out its
 * verb and query values. One chain does the decoding: UTF-16 to GBK bytes, percent escapes to
 * bytes, a cut at the first zero byte, UTF-8 to ANSI, and back to UTF-16. LinkTextOfCommandLine
 * runs it over the whole line, GetLinkParameter over one value of a link still encoded. Text that
 * is already decoded goes to LinkTextParameter instead, since a second pass would change a "%" or
 * "+" in it.
 */
#include "hookline/link_text.h"

#include <cstdio>
#include <optional>

#include "platform/hex_digit.h"
#include "public/string_conversion.h"

namespace velotrix::hookline {
namespace {

// A hexadecimal digit's value; 255 for any other character, which the decoding then combines.
unsigned HexValue(char c) { return platform::HexDigitValue(c).value_or(255); }

bool IsSchemeChar(char16_t c, bool first) {
  const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  if (first) return letter;
  return letter || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// The value of the first piece of the query whose key is `key`, as it stands in `link`.
std::optional<std::u16string_view> FindParameter(std::u16string_view key,
                                                 std::u16string_view link) {
  // Without a "?" the query starts after the last "/", so "Velotrix:chat/username=y" still yields
  // "username=y"; with neither, the whole link is searched.
  size_t start = link.find(u'?');
  if (start == std::u16string_view::npos) start = link.rfind(u'/');
  std::u16string_view query = start == std::u16string_view::npos ? link : link.substr(start + 1);
  while (!query.empty()) {
    const size_t amp = query.find(u'&');
    const std::u16string_view piece = query.substr(0, amp);
    // The piece leaves the query before it is tested, so `continue` always makes progress and the
    // loop ends.
    query = amp == std::u16string_view::npos ? std::u16string_view() : query.substr(amp + 1);
    const size_t equals = piece.find(u'=');
    // The whole key must match, so "xdomain=evil" does not answer for "domain". The split is at
    // the first "=", which leaves later ones in the value.
    if (equals == std::u16string_view::npos || piece.substr(0, equals) != key) continue;
    return piece.substr(equals + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string UrlDecode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // Two characters must follow the "%": at the start of "%4" the test is 2 > 2, and the "%" is
    // copied as it stands.
    if (c == '%' && bytes.size() - i > 2) {
      // A bad low digit (255) gives 0xFF; a bad high one 0xF0 with the low digit.
      out += static_cast<char>(((HexValue(bytes[i + 1]) << 4) | HexValue(bytes[i + 2])) & 0xFF);
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Takes every byte from 0x80 up as the lead of a three-byte sequence, without checking the
// followers. E4 BD A0 gives 0x4000 | 0xF40 | 0x20 = 0x4F60. A sequence cut short ends the text and
// keeps what came before.
std::string DecodeUtf8ToAnsi(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      continue;
    }
    if (bytes.size() - i < 3) break;  // cut short: never read past the input
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
    const char16_t unit =
        static_cast<char16_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
    if (unit == 0) break;
    // An unpaired surrogate has no ANSI form either.
    out += (unit >= 0xD800 && unit <= 0xDFFF) ? std::string("?")
                                              : UnicodeToAnsi(std::u16string(1, unit));
    i += 2;
  }
  return out;
}

std::string DecodeLinkText(std::string_view bytes) {
  std::string decoded = UrlDecode(bytes);
  // The cut follows the percent decoding so that "%00" ends the text too; DecodeUtf8ToAnsi would
  // copy a zero byte through.
  const size_t zero = decoded.find('\0');
  if (zero != std::string::npos) decoded.resize(zero);
  return DecodeUtf8ToAnsi(decoded);
}

std::u16string LinkTextOfCommandLine(std::u16string_view commandLine) {
  std::u16string link = GbkOrBig5ToUnicode(DecodeLinkText(UnicodeToGbk(commandLine)));
  // The search runs on decoded text, so a "%22" counts as a quote, and the last one is taken as
  // the closing one. If a zero byte cut the closing quote off, the opening quote may be the last,
  // and the link comes out empty.
  const size_t quote = link.rfind(u'"');
  if (quote == std::u16string::npos) return u"";
  link.resize(quote);
  return link;
}

std::u16string VerbOfLink(std::u16string_view linkText) {
  const size_t slash = linkText.rfind(u'/');
  if (slash == std::u16string_view::npos) return u"";
  const std::u16string_view head = linkText.substr(0, slash);
  const size_t colon = head.rfind(u':');
  return std::u16string(colon == std::u16string_view::npos ? head : head.substr(colon + 1));
}

bool IsLinkAcceptable(std::u16string_view linkText) { return WhyLinkIsRefused(linkText).empty(); }

// An empty result means acceptable, and IsLinkAcceptable relies on that. The first check that
// fails gives the reason.
std::string WhyLinkIsRefused(std::u16string_view linkText) {
  if (linkText.size() > kMaxLinkChars) {
    return "it is " + std::to_string(linkText.size()) +
           " characters long once decoded, more than " + std::to_string(kMaxLinkChars);
  }
  for (char16_t c : linkText) {
    if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      return std::string("it holds the control character ") + code + " once decoded";
    }
  }
  std::u16string_view link = linkText;
  // LinkTextOfCommandLine leaves the opening quote on, and it is no part of the scheme.
  if (!link.empty() && link[0] == u'"') link.remove_prefix(1);
  const size_t colon = link.find(u':');
  bool scheme = colon != std::u16string_view::npos && colon != 0;
  for (size_t i = 0; scheme && i < colon; ++i) scheme = IsSchemeChar(link[i], i == 0);
  if (!scheme) {
    return "it does not start with a scheme name and \":\" (Velotrix:chat/?username=...)";
  }
  return "";
}

// The value is cut out before it is decoded, so an encoded "&" cannot start a new parameter:
// "note=x%26domain%3Dinjected" gives "x&domain=injected". A missing key and an empty value both
// give "".
std::u16string GetLinkParameter(std::u16string_view key, std::u16string_view rawLink) {
  const std::optional<std::u16string_view> value = FindParameter(key, rawLink);
  if (!value) return u"";
  return GbkOrBig5ToUnicode(DecodeLinkText(UnicodeToGbk(*value)));
}

std::u16string LinkTextParameter(std::u16string_view key, std::u16string_view linkText) {
  return std::u16string(FindParameter(key, linkText).value_or(u""));
}

}  // namespace velotrix::hookline
