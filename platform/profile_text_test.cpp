#include "platform/profile_text.h"

#include <gtest/gtest.h>

namespace velotrix::platform {
namespace {

TEST(ProfileText, ValuesAreFoundByTheProfileRules) {
  const std::string text =
      "k=outside\r\n[Other]\r\nk=other\r\n[ a ] trailing\r\n  ; k=comment\r\n"
      "  K  =  \"quoted v\" \r\nk=second\r\nsingle='x'\r\nhalf=\"x\r\nempty=\r\n"
      "[broken\r\nafter=broken\r\n[A]\r\nlate=again\n";
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } kCases[] = {
      {"A", "k", "quoted v"},          // case, blanks, quotes, the first line of the key
      {"Other", "K", "other"},         //
      {"A", "single", "x"},            // single quotes too
      {"A", "half", "\"x"},            // only a matching pair goes
      {"A", "empty", ""},              // present and empty
      {"A", "after", std::nullopt},    // "[" without "]" ends the section
      {"A", "late", "again"},          // the section again, its last line without "\r\n"
      {"A", "; k", std::nullopt},      // comments are no keys
      {"Missing", "k", std::nullopt},  //
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ReadProfileString(text, c.section, c.key), c.value);
  }
  // UTF-16 text by the same rules; only ASCII letters fold.
  EXPECT_EQ(ReadProfileString(u"[R\u00C9]\nKEY = \u4F60 \n", u"r\u00C9", u"key"), u"\u4F60");
  EXPECT_EQ(ReadProfileString(u"[R\u00C9]\nKEY=1\n", u"r\u00E9", u"key"), std::nullopt);
}

TEST(ProfileText, IntegersReadAsA32BitStrtol) {
  const struct {
    const char* text;
    int32_t expected;
  } kCases[] = {
      {"[G]\nI=-2x\n", -2},
      {"[G]\nI= +7\n", 7},
      {"[G]\nI=abc\n", 0},
      {"[G]\nI=\"1\"\n", 1},
      {"[G]\nI=99999999999\n", INT32_MAX},
      {"[G]\nI=-99999999999\n", INT32_MIN},
      {"[G]\n", 9},  // missing: the fallback
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadProfileInt(c.text, "g", "i", 9), c.expected);
  }
}

TEST(ProfileText, KeysAreSetInTheirSectionAndAddedWhenMissing) {
  const struct {
    const char* text;
    const char* expected;
  } kCases[] = {
      {"[A]\r\nx=1\r\n[GIPS]\r\nINIT=0\r\n[B]\r\ny=2\r\n",
       "[A]\r\nx=1\r\n[GIPS]\r\nINIT=1\r\n[B]\r\ny=2\r\n"},
      {"[GIPS]\r\nother=3\r\n[B]\r\n", "[GIPS]\r\nother=3\r\nINIT=1\r\n[B]\r\n"},
      {"[gips]\ninit = 0\n", "[gips]\r\nINIT=1\r\n"},
      {"[A]\nx=1", "[A]\r\nx=1\r\n[GIPS]\r\nINIT=1\r\n"},
      {"", "[GIPS]\r\nINIT=1\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string written = WriteProfileString(c.text, "GIPS", "INIT", "1");
    EXPECT_EQ(written, c.expected);
    EXPECT_EQ(ReadProfileInt(written, "GIPS", "INIT", 0), 1);
  }
}

}  // namespace
}  // namespace velotrix::platform
