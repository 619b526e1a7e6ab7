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

TEST(EscapeControlBytes, ControlBytesAsHexLineFeedAsChosen) {
  const struct {
    std::string text;
    const char* hexForm;         // LineFeedEscape::kHex
    const char* backslashNForm;  // LineFeedEscape::kBackslashN
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"a\x01z\nc", "a\\x01z\\x0Ac", "a\\x01z\\nc"},
      {"\r\n\t", "\\x0D\\x0A\\x09", "\\x0D\\n\\x09"},
      // Bytes of 0x80 and above are UTF-8 (or any other code page): kept as they stand.
      {"\xE4\xBD\xA0\x80\xFF~", "\xE4\xBD\xA0\x80\xFF~", "\xE4\xBD\xA0\x80\xFF~"},
      {"back\\slash", "back\\slash", "back\\slash"},
      {"", "", ""},
      {std::string("\0\x1F \x7F", 4), "\\x00\\x1F \\x7F", "\\x00\\x1F \\x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hexForm);
    EXPECT_EQ(EscapeControlBytes(c.text), c.hexForm);
    EXPECT_EQ(EscapeControlBytes(c.text, LineFeedEscape::kBackslashN), c.backslashNForm);
  }
}

}  // namespace
}  // namespace velotrix
