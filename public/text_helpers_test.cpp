#include "public/text_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace velotrix {
namespace {

TEST(ReplaceAll, ReplacesEveryOccurrenceFromTheFront) {
  const struct {
    const char* text;
    const char* what;
    const char* with;
    const char* expected;
  } cases[] = {
      {"a>b>c", ">", "/:}", "a/:}b/:}c"},
      {"aa", "a", "aa", "aaaa"},  // the replacement holds the search text: no endless loop
      {"aaa", "aa", "b", "ba"},   // the search goes on behind each replacement
      {"abc", "abc", "", ""},
      {"abc", "x", "y", "abc"},
      {"", "a", "b", ""},
      {"xyxy", "xy", "xyxy", "xyxyxyxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.what + " / " + c.with);
    std::string text = c.text;
    EXPECT_EQ(ReplaceAll(text, c.what, c.with), c.expected);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(ReplaceAll, EmptyOrNullArgumentsLeaveTheTextUnchanged) {
  std::string text = "abc";
  EXPECT_EQ(ReplaceAll(text, "", "x"), "abc");
  EXPECT_EQ(ReplaceAll(text, nullptr, "x"), "abc");
  EXPECT_EQ(ReplaceAll(text, "b", nullptr), "abc");
  EXPECT_EQ(text, "abc");
}

TEST(SplitByStar, KeepsEveryPieceIncludingTheLast) {
  const struct {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"x*y", {"x", "y"}}, {"x*", {"x", ""}}, {"", {""}}, {"*", {"", ""}}, {"a**b", {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> out = {"kept"};
    SplitByStar(c.text, out);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(out, expected);
  }
}

TEST(NumberTexts, ReadAndWrite32BitNumbers) {
  EXPECT_EQ(SafeAtol(nullptr), 0);
  EXPECT_EQ(SafeAtol("  -42abc"), -42);
  EXPECT_EQ(SafeAtol("99999999999"), 2147483647);
  EXPECT_EQ(WideToLong(u"123\u4F60"), 123);
  EXPECT_EQ(WideToLong(u"\u4F60"), 0);
  EXPECT_EQ(FormatUnsigned(4294967295u), "4294967295");
  EXPECT_EQ(FormatUnsignedWide(0), u"0");
  EXPECT_EQ(FormatUnsignedWide(4294967295u), u"4294967295");
}

TEST(NewGuidText, IsUpperCaseHexadecimalWithoutBracesAndFresh) {
  std::set<std::u16string> seen;
  // A random GUID's version (4) and variant stand where the text of its bytes in order puts them.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  for (int i = 0; i < 8; ++i) {
    std::u16string text = NewGuidText();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_TRUE(std::regex_match(std::string(text.begin(), text.end()), form));
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(FormatGuid, BytesInOrderUpperCaseWithDashesAfterFourTwoTwoTwo) {
  EXPECT_EQ(FormatGuid({0x6B, 0x29, 0xFC, 0x40, 0xCA, 0x47, 0x10, 0x67, 0xB3, 0x1D, 0x00, 0xDD,
                        0x01, 0x06, 0x62, 0xDA}),
            "6B29FC40-CA47-1067-B31D-00DD010662DA");
  EXPECT_EQ(FormatGuid({}), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(FormatGuid({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0, 0x0F, 0x10, 0x01,
                        0xFF, 0xFE, 0x7F, 0x80}),
            "01234567-89AB-CDEF-F00F-1001FFFE7F80");
}

TEST(EscapeControlBytes, ControlsInvalidUtf8AndTheBackslashAreEscaped) {
  const struct {
    std::string text;
    const char* hexForm;         // LineFeedEscape::kHex
    const char* backslashNForm;  // LineFeedEscape::kBackslashN
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"a\x01z\nc", "a\\x01z\\x0Ac", "a\\x01z\\nc"},
      {"\r\n\t", "\\x0D\\x0A\\x09", "\\x0D\\n\\x09"},
      {"", "", ""},
      {std::string("\0\x1F \x7F", 4), "\\x00\\x1F \\x7F", "\\x00\\x1F \\x7F"},
      // The backslash starts every escape: the text \x01 and the byte 0x01 print apart.
      {"back\\slash \\x01", "back\\\\slash \\\\x01", "back\\\\slash \\\\x01"},
      // Valid UTF-8 stays readable: U+00A0, U+4F60, U+1F600, U+10FFFF.
      {"\xC2\xA0\xE4\xBD\xA0\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\xC2\xA0\xE4\xBD\xA0\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\xC2\xA0\xE4\xBD\xA0\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      // C1 controls, U+009B the 8-bit CSI among them.
      {"\xC2\x80\xC2\x9B"
       "2J\xC2\x9F",
       "\\u0080\\u009B2J\\u009F", "\\u0080\\u009B2J\\u009F"},
      // No UTF-8: a stray continuation byte, a lead byte without its end, bytes never used.
      {"\x80\xFF~", "\\x80\\xFF~", "\\x80\\xFF~"},
      {"\xE4\xBD", "\\xE4\\xBD", "\\xE4\\xBD"},
      {"\xE4\xBD"
       "a",
       "\\xE4\\xBDa", "\\xE4\\xBDa"},
      {"\xC0\xAF\xC1\xBF", "\\xC0\\xAF\\xC1\\xBF", "\\xC0\\xAF\\xC1\\xBF"},  // overlong
      {"\xE0\x9F\xBF", "\\xE0\\x9F\\xBF", "\\xE0\\x9F\\xBF"},                // overlong
      {"\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF", "\\xF0\\x8F\\xBF\\xBF"},  // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},                // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xF5\x80", "\\xF5\\x80", "\\xF5\\x80"},
      // A GBK text read as UTF-8: its bytes, escaped where they are no UTF-8.
      {"\xC3\xDC\xC2\xEB", "\\xC3\\xDC\\xC2\\xEB", "\\xC3\\xDC\\xC2\\xEB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hexForm);
    EXPECT_EQ(EscapeControlBytes(c.text), c.hexForm);
    EXPECT_EQ(EscapeControlBytes(c.text, LineFeedEscape::kBackslashN), c.backslashNForm);
    // Quotes stand unless asked for.
    EXPECT_EQ(EscapeControlBytes(c.text + "\"", LineFeedEscape::kHex),
              std::string(c.hexForm) + "\"");
  }
  EXPECT_EQ(QuoteEscapedBytes("say \"hi\"\n"), "\"say \\\"hi\\\"\\x0A\"");
  EXPECT_EQ(QuoteEscapedBytes("a\\\"", LineFeedEscape::kBackslashN), "\"a\\\\\\\"\"");
}

// Reads an escaped text back, as a reader of the lines would: each escape stands for one byte (or
// one character, \uHHHH), so a text prints as exactly one line and that line reads back as it.
std::string Unescape(const std::string& line) {
  const auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      text += line[i];
      continue;
    }
    const char kind = line[++i];
    if (kind == 'x') {
      text += static_cast<char>(hex(line[i + 1]) * 16 + hex(line[i + 2]));
      i += 2;
    } else if (kind == 'u') {
      const int codePoint = hex(line[i + 3]) * 16 + hex(line[i + 4]);  // U+0080..U+009F only
      text += static_cast<char>(0xC0 | (codePoint >> 6));
      text += static_cast<char>(0x80 | (codePoint & 0x3F));
      i += 4;
    } else {
      text += kind == 'n' ? '\n' : kind;  // \\ and \"
    }
  }
  return text;
}

TEST(EscapeControlBytes, EveryTextReadsBackFromItsLine) {
  // Random bytes, weighted towards what is escaped: controls, the backslash, the quote, lead and
  // continuation bytes, C2 and its C1 seconds.
  const unsigned char kLikely[] = {0x00, 0x0A, 0x1B, 0x5C, 0x22, 0x7F, 0x78, 0x75, 0x80,
                                   0x9B, 0xA0, 0xBF, 0xC2, 0xE4, 0xED, 0xF0, 0xF4, 0xFF};
  uint32_t state = 20240601;  // a fixed seed: the run is the same every time
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t length = next() % 12;
    for (size_t i = 0; i < length; ++i) {
      text += static_cast<char>(next() % 2 ? kLikely[next() % sizeof(kLikely)] : next() % 256);
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    for (LineFeedEscape lineFeed : {LineFeedEscape::kHex, LineFeedEscape::kBackslashN}) {
      const std::string line = EscapeControlBytes(text, lineFeed, QuoteEscape::kBackslash);
      ASSERT_EQ(Unescape(line), text);
      // Nothing a terminal acts on is left.
      for (size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << line;
        ASSERT_FALSE(byte == 0xC2 && i + 1 < line.size() &&
                     static_cast<unsigned char>(line[i + 1]) < 0xA0)
            << line;
      }
    }
  }
}

}  // namespace
}  // namespace velotrix
