/*
 * Compares formatted texts with expected ones and checks that unfit patterns are refused. The
 * first test runs matching patterns through WideFormat; the error cases use TryWideFormat, where
 * the failure and its message can be seen. The last tests cover surplus arguments and percent
 * signs inside an argument.
 */
#include "public/wide_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velotrix {
namespace {

// Cuts each UTF-16 unit down to a char, so text beyond ASCII comes out garbled. It serves only to
// label a failing case.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(WideFormat, FormatsThePatternsTheSystemUses) {
  const std::u16string folder = u"C:\\Temp";
  // Arguments are told apart only as text or number, so some cases cross the signs on purpose: %d
  // shows 4294967295 as -1 and %u shows -1 as 4294967295.
  const struct {
    std::u16string actual;
    std::u16string expected;
  } cases[] = {
      {WideFormat(u"%s\\QZ2012tmp_%u", folder, 42u), u"C:\\Temp\\QZ2012tmp_42"},
      {WideFormat(u"%s.bak", u"D:\\in\\file.dat"), u"D:\\in\\file.dat.bak"},
      {WideFormat(u"%sUsers\\%s", u"A\\", u"\u5f20\u4e09"), u"A\\Users\\\u5f20\u4e09"},
      {WideFormat(u"%lu", uint32_t{4294967295u}), u"4294967295"},
      {WideFormat(u"%s %ld", u"\u8fdb\u5ea6", 57), u"\u8fdb\u5ea6 57"},
      {WideFormat(u"%08X-%04X-%04X-%02X%02X", 0x1A2Bu, 0xCu, 0xFFFFu, 0x5u, 0xABu),
       u"00001A2B-000C-FFFF-05AB"},
      {WideFormat(u"%02x%02x", 0xFu, 0xE0u), u"0fe0"},
      {WideFormat(u"%04d\u5e74%02d\u6708%02d\u65e5", 2012, 3, 7), u"2012\u5e7403\u670807\u65e5"},
      {WideFormat(u"%d.%d.%d.%d", 1, 2, 0, 9), u"1.2.0.9"},
      {WideFormat(u"%d:%d:%d", 0, 5, 59), u"0:5:59"},
      {WideFormat(u"http://%s/qz/online/%%s/%%s", u"host"), u"http://host/qz/online/%s/%s"},
      {WideFormat(u"%s,%d", u"x.exe", -1), u"x.exe,-1"},
      {WideFormat(u"no conversions"), u"no conversions"},
      {WideFormat(u"%d|%i", INT32_MIN, int32_t{-7}), u"-2147483648|-7"},
      {WideFormat(u"%d", 4294967295u), u"-1"},
      {WideFormat(u"%u", -1), u"4294967295"},
      {WideFormat(u"[%5s][%-5s][%05d][%-4u]", u"ab", u"ab", -42, 7u),
       u"[   ab][ab   ][-0042][7   ]"},
      {WideFormat(u"%s", static_cast<const char16_t*>(nullptr)), u""},
      {WideFormat(u"%u", uint16_t{65535}), u"65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.expected));
    EXPECT_EQ(c.expected, c.actual);
  }
}

// The letter f, the second "l" and the dot are each refused as unknown conversions, while "100%"
// and "%-0" end before any letter. The run of nines fails at its fourth digit, as 9999 is over the
// width limit of 4096.
TEST(WideFormat, PatternsThatDoNotMatchTheirArgumentsAreErrors) {
  const std::u16string text = u"t";
  const struct {
    const char16_t* pattern;
    std::vector<WideArg> args;
  } cases[] = {
      {u"%s", {}},
      {u"%s %s", {WideArg(text)}},
      {u"%d", {WideArg(text)}},
      {u"%s", {WideArg(5)}},
      {u"%f", {WideArg(5)}},
      {u"%lld", {WideArg(5)}},
      {u"%.2d", {WideArg(5)}},
      {u"100%", {}},
      {u"%-0", {}},
      {u"%99999999999999999999d", {WideArg(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.pattern));
    Result<std::u16string> result = TryWideFormat(c.pattern, c.args);
    EXPECT_FALSE(result.ok());
    EXPECT_NE("", result.message());
  }
  // WideFormat has no way to report the error: it returns an empty text, not the part already
  // built from the first %s.
  EXPECT_EQ(u"", WideFormat(u"%s\\%s", text));
}

TEST(WideFormat, ExtraArgumentsAreIgnoredAsPrintfDoes) {
  Result<std::u16string> result = TryWideFormat(u"%s", std::vector<WideArg>{u"a", 1, u"b"});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(u"a", *result);
}

TEST(WideFormat, TextWithPercentSignsIsCopiedNotInterpreted) {
  // Arguments are appended to the output and never scanned, so the "%d" inside one asks for no
  // further argument.
  EXPECT_EQ(u"50%d off", WideFormat(u"%s off", u"50%d"));
}

}  // namespace
}  // namespace velotrix
