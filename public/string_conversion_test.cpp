/*
 * Checks the conversions between GBK, Big5, UTF-8 and UTF-16 on simulated systems with ANSI code
 * page 936 or 950. Many of the functions choose their route by that system code page, so a test of
 * them first selects one through the fixture, which writes a settings file, points an environment
 * variable at it and reloads the settings. Functions that take their code pages as arguments are
 * tested without that step. The later tests cover malformed input, characters the target lacks,
 * and the limits of the fixed-size buffer function.
 */
#include "public/string_conversion.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/deploy_settings.h"

namespace velotrix {
namespace {

// "Zhong guo" and friends in each encoding.
const std::string kGbkZhongGuoSimplified = "\xD6\xD0\xB9\xFA";  // U+4E2D U+56FD
const std::string kUtf8ZhongGuoSimplified = "\xE4\xB8\xAD\xE5\x9B\xBD";
// The same two characters as above, but the second in its traditional form, since Big5 has no code
// for the simplified one.
const std::string kBig5ZhongGuo = "\xA4\xA4\xB0\xEA";  // U+4E2D U+570B
const std::string kUtf8ZhongGuoTraditional = "\xE4\xB8\xAD\xE5\x9C\x8B";
const std::string kGbkGuoTraditional = "\x87\xF8";  // U+570B in GBK
const std::string kGbkHiraganaA = "\xA4\xA2";       // U+3042: no Big5 form

// Runs a test on a system whose ANSI code page is the given one: a conf file of its own,
// named by VELOTRIX_CONF; the previous setting comes back afterwards.
class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset variable leaves previousConf_ empty, which TearDown keeps apart from one set to an
    // empty text.
    if (const char* previous = std::getenv("VELOTRIX_CONF")) previousConf_ = previous;
    std::string pattern = (std::filesystem::temp_directory_path() / "convtest-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so the pattern must be writable and is
    // copied to dir_ only afterwards.
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override {
    if (previousConf_) {
      ::setenv("VELOTRIX_CONF", previousConf_->c_str(), 1);
    } else {
      ::unsetenv("VELOTRIX_CONF");
    }
    // The reload must follow the restored variable, or the settings of this test would stay in
    // force for the next one.
    platform::ReloadDeploySettingsForTesting();
    std::filesystem::remove_all(dir_);
  }
  void UseAnsiCodePage(int codePage) {
    // One file for each code page lets a test switch between them several times.
    const std::filesystem::path conf = dir_ / ("cp" + std::to_string(codePage) + ".conf");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the reload reads it.
    std::ofstream(conf) << "ansi_code_page = " << codePage << "\n";
    ::setenv("VELOTRIX_CONF", conf.c_str(), 1);
    platform::ReloadDeploySettingsForTesting();
    // Stops a test from running with the wrong settings. GetCodePage answers only 950 or 936, so
    // any other argument fails here.
    ASSERT_EQ(static_cast<uint32_t>(codePage), CStringConversion::GetCodePage());
  }

  std::filesystem::path dir_;
  std::optional<std::string> previousConf_;
};

TEST_F(ConversionTest, OnA936SystemConversionsArePlainGbk) {
  UseAnsiCodePage(936);
  EXPECT_EQ(kUtf8ZhongGuoSimplified, GbkOrBig5ToUtf8(kGbkZhongGuoSimplified));
  EXPECT_EQ(kGbkZhongGuoSimplified, Utf8ToGbkOrBig5(kUtf8ZhongGuoSimplified));
  EXPECT_EQ(kGbkZhongGuoSimplified, UnicodeToGbk(u"\u4e2d\u56fd"));  // no traditional mapping
  EXPECT_EQ(u"\u4e2d\u56fd", GbkOrBig5ToUnicode(kGbkZhongGuoSimplified));
  EXPECT_EQ(u"\u4e2d\u56fd", GbkToUnicode(kGbkZhongGuoSimplified));
  EXPECT_EQ(kGbkZhongGuoSimplified, Utf8ToGbk(kUtf8ZhongGuoSimplified));
  EXPECT_EQ(u"\u4e2d\u56fd", CStringConversion::ToUnicode(kGbkZhongGuoSimplified));
  // On a 950 system the same call would map U+56FD to U+570B first; here it stays simplified.
  EXPECT_EQ(kGbkZhongGuoSimplified, CStringConversion::FromUnicode(u"\u4e2d\u56fd"));
  EXPECT_EQ(u"\u4e2d\u56fd", AnsiToUnicode(kGbkZhongGuoSimplified));
  EXPECT_EQ(kGbkZhongGuoSimplified, UnicodeToAnsi(u"\u4e2d\u56fd"));
  EXPECT_EQ("\x80", UnicodeToGbk(u"\u20ac"));  // the Windows table's euro sign
}

TEST_F(ConversionTest, OnA950SystemLocalTextIsTraditionalBig5) {
  UseAnsiCodePage(950);
  // The text goes from UTF-8 to GBK, then to traditional, then to Big5: U+56FD becomes U+570B,
  // which is B0 EA.
  EXPECT_EQ(kBig5ZhongGuo, Utf8ToGbkOrBig5(kUtf8ZhongGuoSimplified));
  // GBK also holds U+570B, so the step through GBK loses nothing and the result stays traditional.
  EXPECT_EQ(kUtf8ZhongGuoTraditional, GbkOrBig5ToUtf8(kBig5ZhongGuo));
  // GBK in and out, traditional characters on the way.
  EXPECT_EQ("\xD6\xD0" + kGbkGuoTraditional, UnicodeToGbk(u"\u4e2d\u56fd"));
  EXPECT_EQ("\xD6\xD0" + kGbkGuoTraditional, Utf8ToGbk(kUtf8ZhongGuoSimplified));
  EXPECT_EQ(u"\u4e2d\u570b", GbkOrBig5ToUnicode(kGbkZhongGuoSimplified));
  // Both GBK and UTF-16 have U+3042, but the route passes through Big5, where it turns into "?".
  EXPECT_EQ(u"\u4e2d\u570b?", GbkOrBig5ToUnicode(kGbkZhongGuoSimplified + kGbkHiraganaA));
  EXPECT_EQ(kBig5ZhongGuo, CStringConversion::FromUnicode(u"\u4e2d\u56fd"));
  EXPECT_EQ(u"\u4e2d\u570b", CStringConversion::ToUnicode(kBig5ZhongGuo));
  // Decodes with the system's own code page, so the Big5 bytes are read directly with no step
  // through GBK.
  EXPECT_EQ(u"\u4e2d\u570b", AnsiToUnicode(kBig5ZhongGuo));
  // The ANSI functions do not map to traditional: a simplified character is missing from Big5.
  EXPECT_EQ("\xA4\xA4?", UnicodeToAnsi(u"\u4e2d\u56fd"));
}

TEST_F(ConversionTest, GbkToBig5MapsToTraditionalAndMarksWhatBig5Lacks) {
  EXPECT_EQ("\xB0\xEA?", CStringConversion::GbkToBig5("\xB9\xFA" + kGbkHiraganaA));
  // The way back does not simplify: the first character is the same in both scripts, the second
  // stays U+570B, which GBK writes as 87 F8.
  EXPECT_EQ(kGbkZhongGuoSimplified.substr(0, 2) + kGbkGuoTraditional,
            CStringConversion::Big5ToGbk(kBig5ZhongGuo));
  EXPECT_EQ("abc", CStringConversion::GbkToBig5("abc"));
}

TEST_F(ConversionTest, TraditionalMappingUsesIcuInBothForms) {
  // jian ti zhong guo -> the traditional forms; tou fa (hair) in context.
  EXPECT_EQ(u"\u7c21\u9ad4\u4e2d\u570b", CStringConversion::ToTraditionalChinese(
                                             std::u16string_view(u"\u7b80\u4f53\u4e2d\u56fd")));
  // Text without Chinese characters passes through the mapping unchanged.
  EXPECT_EQ(u"abc", CStringConversion::ToTraditionalChinese(std::u16string_view(u"abc")));
  // The byte form decodes from GBK, maps and encodes to GBK again, so the result is GBK and not
  // Big5.
  EXPECT_EQ("\xD6\xD0" + kGbkGuoTraditional,
            CStringConversion::ToTraditionalChinese(std::string_view(kGbkZhongGuoSimplified)));
}

TEST_F(ConversionTest, EmptyInputGivesEmptyOutputEverywhere) {
  // Both systems are tried because several of these functions take a different route on each.
  for (int codePage : {936, 950}) {
    SCOPED_TRACE(codePage);
    UseAnsiCodePage(codePage);
    EXPECT_EQ("", CStringConversion::ConvertCodePage(936, 950, "").value());
    EXPECT_EQ("", CStringConversion::Big5ToGbk(""));
    EXPECT_EQ("", CStringConversion::GbkToBig5(""));
    EXPECT_EQ("", CStringConversion::ToTraditionalChinese(std::string_view()));
    EXPECT_EQ(u"", CStringConversion::ToTraditionalChinese(std::u16string_view()));
    EXPECT_EQ(u"", CStringConversion::ToUnicode(""));
    EXPECT_EQ("", CStringConversion::FromUnicode(u""));
    EXPECT_EQ("", GbkOrBig5ToUtf8(""));
    EXPECT_EQ("", Utf8ToGbkOrBig5(""));
    EXPECT_EQ(u"", GbkOrBig5ToUnicode(""));
    EXPECT_EQ("", UnicodeToGbk(u""));
    EXPECT_EQ("", Utf8ToGbk(""));
    EXPECT_EQ(u"", AnsiToUnicode(""));
    EXPECT_EQ("", UnicodeToAnsi(u""));
    EXPECT_EQ("", UnicodeToUtf8(u""));
    EXPECT_EQ(u"", Utf8ToUnicode(""));
    // Filled with a visible character so that the terminating zero must come from the call.
    char out[4] = {'x', 'x', 'x', 'x'};
    // Empty input is a success of length 0, distinct from the -1 of a refusal.
    EXPECT_EQ(0, ConvertCodePageBuf(936, 65001, "", out, sizeof out));
    EXPECT_EQ('\0', out[0]);
  }
}

TEST_F(ConversionTest, ConvertCodePageKeepsZeroBytesAndRefusesUnknownCodePages) {
  // The length is given because a plain literal would end at its first zero byte.
  const std::string withZeros("a\0\xC4\xE3\0", 5);
  Result<std::string> utf8 = CStringConversion::ConvertCodePage(936, 65001, withZeros);
  ASSERT_TRUE(utf8.ok()) << utf8.message();
  // Five bytes become six: C4 E3 grows to the three bytes E4 BD A0, and both zeros are kept.
  EXPECT_EQ(std::string("a\0\xE4\xBD\xA0\0", 6), *utf8);

  // An unknown code page on either side is an error, unlike bad text, which is replaced.
  EXPECT_FALSE(CStringConversion::ConvertCodePage(1252, 65001, "a").ok());
  EXPECT_FALSE(CStringConversion::ConvertCodePage(936, 0, "a").ok());
  std::string text = "\xC4\xE3";
  // The text is assigned only after a successful conversion, so a failure leaves the caller's
  // bytes as they were.
  EXPECT_FALSE(CStringConversion::ConvertCodePageInPlace(936, 12345, text));
  EXPECT_EQ("\xC4\xE3", text);
  EXPECT_TRUE(CStringConversion::ConvertCodePageInPlace(936, 65001, text));
  EXPECT_EQ("\xE4\xBD\xA0", text);

  // The zero-terminated inputs stop at their first zero.
  EXPECT_EQ(u"a", Utf8ToUnicode(std::string("a\0b", 3)));
  EXPECT_EQ(u"a", AnsiToUnicode(std::string("a\0b", 3)));
  // The opposite direction takes its length from the view and keeps the zero.
  EXPECT_EQ(std::string("a\0b", 3), UnicodeToUtf8(std::u16string(u"a\0b", 3)));
}

// Hostile text: malformed, truncated and unrepresentable input has a defined result.
TEST_F(ConversionTest, MalformedSourceBecomesReplacementCharacters) {
  // The decoder skips one byte after a malformed one, so C0 AF gives two replacement characters. A
  // sequence cut short by the end of the input gives a single one however many bytes it has, as E4
  // BD shows. After a bad GBK or Big5 trail byte only the lead byte is replaced, and the trail
  // byte is read again as a character of its own: C4 20 keeps its space.
  const struct {
    const char* name;
    uint32_t codePage;
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {"utf8 lone continuation", 65001, "a\x80z", u"a\uFFFDz"},
      {"utf8 overlong slash", 65001, "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"utf8 truncated at the end", 65001, "a\xE4\xBD", u"a\uFFFD"},
      {"utf8 encoded surrogate", 65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"utf8 byte ff", 65001, "\xFF", u"\uFFFD"},
      {"utf8 beyond U+10FFFF", 65001, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"utf8 four bytes", 65001, "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"gbk lead byte at the end", 936, "a\xC4", u"a\uFFFD"},
      {"gbk bad trail byte", 936, "\xC4\x20", u"\uFFFD "},
      {"gbk byte ff", 936,
       "\xFF"
       "a",
       u"\uFFFD"
       "a"},
      {"big5 lead byte at the end", 950, "\xA4", u"\uFFFD"},
      {"big5 bad trail byte", 950, "\xA4\x0A", u"\uFFFD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> utf8 = CStringConversion::ConvertCodePage(c.codePage, 65001, c.bytes);
    ASSERT_TRUE(utf8.ok());
    // The expected UTF-16 is turned into UTF-8 for the comparison, so a row that fails may point
    // to either direction.
    EXPECT_EQ(UnicodeToUtf8(c.expected), *utf8);
    // Into a code page the replacement character itself becomes "?".
    Result<std::string> gbk = CStringConversion::ConvertCodePage(c.codePage, 936, c.bytes);
    ASSERT_TRUE(gbk.ok());
    EXPECT_EQ(std::string::npos, gbk->find('\xFF'));
  }
  EXPECT_EQ(u"a\uFFFDz", Utf8ToUnicode("a\x80z"));
}

TEST_F(ConversionTest, UnrepresentableCharactersAndLoneSurrogatesBecomeQuestionMarks) {
  // A surrogate pair is skipped as one character and gives one "?", while each unpaired half gives
  // its own: the emoji row has one mark, the reversed pair two.
  const struct {
    const char* name;
    uint32_t codePage;
    std::u16string text;
    std::string expected;
  } cases[] = {
      {"emoji into gbk is one character", 936, u"a\U0001F600b", "a?b"},
      {"hiragana into big5", 950, u"\u3042", "?"},
      {"lone high surrogate inside", 65001, u"a\xD800z", "a?z"},
      {"lone low surrogate", 65001, u"\xDC00z", "?z"},
      {"high surrogate at the end", 936, u"z\xD83D", "z?"},
      {"reversed pair", 65001, u"\xDE00\xD83D", "??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.codePage == kCodePageUtf8) {
      EXPECT_EQ(c.expected, UnicodeToUtf8(c.text));
    } else {
      // UnicodeToAnsi has no code page argument, so the row's code page is made the system's.
      UseAnsiCodePage(static_cast<int>(c.codePage));
      EXPECT_EQ(c.expected, UnicodeToAnsi(c.text));
    }
  }
}

TEST_F(ConversionTest, ConvertCodePageBufTakes4095CharactersAndNeverOverrunsItsOutput) {
  const std::string gbkChar = "\xC4\xE3";  // U+4F60: 2 bytes GBK, 3 bytes UTF-8
  std::string gbk4095;
  // 4095 characters are the most that fit the 4096 UTF-16 units with their zero. As GBK they take
  // 8190 bytes, within the limit of 8191.
  for (int i = 0; i < 4095; ++i) gbk4095 += gbkChar;
  std::vector<char> out(8192 + 1, 'G');  // one guard byte past the 8192 the caller provides

  EXPECT_EQ(8190, ConvertCodePageBuf(936, 936, gbk4095, out.data(), 8192));
  EXPECT_EQ(gbk4095, std::string(out.data()));
  EXPECT_EQ('G', out[8192]);

  // The rows reach different limits. 100000 bytes exceed 4 * 4095 = 16380 and are refused before
  // decoding; 4095 characters of three UTF-8 bytes make 12285, over 8191; and three bytes plus the
  // zero need 4 where the caller offers 3.
  const struct {
    const char* name;
    uint32_t from, to;
    std::string input;
    size_t outputSize;
  } refused[] = {
      {"4096 characters", 936, 936, gbk4095 + "a", 8192},
      {"a very long input", 936, 936, std::string(100000, 'a'), 8192},
      {"result over 8191 bytes", 936, 65001, gbk4095, 8192},
      {"result does not fit the caller", 936, 65001, "\xC4\xE3", 3},
      {"unknown source code page", 1, 936, "a", 8192},
      {"unknown target code page", 936, 1252, "a", 8192},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Refilled for each row, since the call before left a zero at the front.
    std::fill(out.begin(), out.end(), 'G');
    EXPECT_EQ(-1, ConvertCodePageBuf(c.from, c.to, c.input, out.data(), c.outputSize));
    // The output is emptied on entry, so a refused call still leaves a terminated text.
    EXPECT_EQ('\0', out[0]);
    // The first byte past what the caller offered: index 3 in the row with the small buffer, 8192
    // in the others.
    EXPECT_EQ('G', out[c.outputSize]);
  }

  char exact[4];
  // Input stops at its zero byte, leaving one character: three UTF-8 bytes and the terminator fill
  // the four exactly.
  EXPECT_EQ(3, ConvertCodePageBuf(936, 65001, std::string("\xC4\xE3\0ignored", 10), exact, 4));
  EXPECT_EQ("\xE4\xBD\xA0", std::string(exact));
  // A null output counts as size 0, whatever size is passed, so even one letter does not fit.
  EXPECT_EQ(-1, ConvertCodePageBuf(936, 65001, "a", nullptr, 10));
}

}  // namespace
}  // namespace velotrix
