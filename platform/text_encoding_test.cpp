/*
 * Checks text conversion by exact bytes: which inputs convert, to what output, and which are
 * refused rather than silently altered. Tables of cases run through ConvertEncoding, with
 * SCOPED_TRACE naming the row that fails. Further tests cover error offsets, growing output, the
 * UTF-16 helpers, code page names and conversions repeated on several threads, where state left by
 * a failed call would show in the next result.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velotrix::platform {
namespace {

struct ConversionCase {
  const char* name;
  // A std::string because it may hold zero bytes: such rows pass an explicit length, as a plain
  // literal would end at the first zero.
  std::string input;
  const char* from;
  const char* to;
  bool ok;
  std::string output;  // when ok
};

TEST(ConvertEncoding, ConvertsStrictly) {
  // U+4F60 U+597D is C4 E3 BA C3 in GBK and E4 BD A0 E5 A5 BD in UTF-8, so the first two rows
  // check one pair in both directions. The tag character U+E0001 becomes the surrogates DB40 DC01
  // in UTF-16, stored low byte first as 40 DB 01 DC.
  const ConversionCase cases[] = {
      {"gbk to utf8", "\xC4\xE3\xBA\xC3", kCodeGbk, kCodeUtf8, true, "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"utf8 to gbk", "\xE4\xBD\xA0\xE5\xA5\xBD", kCodeUtf8, kCodeGbk, true, "\xC4\xE3\xBA\xC3"},
      {"gbk euro sign", "\x80", kCodeGbk, kCodeUtf8, true, "\xE2\x82\xAC"},
      {"zero bytes count", std::string("a\0b", 3), kCodeUtf8, kCodeGbk, true,
       std::string("a\0b", 3)},
      {"empty", "", kCodeGbk, kCodeUtf8, true, ""},
      {"big5 to utf8", "\xA4\xA4", kCodeBig5, kCodeUtf8, true, "\xE4\xB8\xAD"},
      {"truncated gbk", "a\xC4", kCodeGbk, kCodeUtf8, false, ""},
      {"bad gbk trail", "\xC4\x20", kCodeGbk, kCodeUtf8, false, ""},
      {"overlong utf8", "\xC0\x80", kCodeUtf8, kCodeGbk, false, ""},
      {"utf8 surrogate", "\xED\xA0\x80", kCodeUtf8, kCodeUtf16Le, false, ""},
      {"stray continuation", "\x80", kCodeUtf8, kCodeGbk, false, ""},
      {"emoji has no gbk form", "\xF0\x9F\x98\x80", kCodeUtf8, kCodeGbk, false, ""},
      // Tag characters, which glibc drops on the way into a code page instead of failing.
      {"tag character has no gbk form", "a\xF3\xA0\x80\x81", kCodeUtf8, kCodeGbk, false, ""},
      {"utf16 tag character has no gbk form", std::string("a\0\x40\xDB\x01\xDC", 6), kCodeUtf16Le,
       kCodeGbk, false, ""},
      {"tag character has no big5 form", "\xF3\xA0\x81\xBF", kCodeUtf8, kCodeBig5, false, ""},
      {"tag character in utf16", "\xF3\xA0\x80\x81", kCodeUtf8, kCodeUtf16Le, true,
       std::string("\x40\xDB\x01\xDC", 4)},
      {"simplified has no big5 form", "\xE5\x9B\xBD", kCodeUtf8, kCodeBig5, false, ""},
      {"unknown encoding", "a", "NO-SUCH-CODE", kCodeUtf8, false, ""},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> result = ConvertEncoding(c.input, c.from, c.to);
    // A mismatch must end the test here: the next step reads *result on the strength of c.ok
    // alone.
    ASSERT_EQ(result.ok(), c.ok) << result.message();
    if (c.ok) {
      EXPECT_EQ(*result, c.output);
    }
    if (!c.ok) {
      EXPECT_FALSE(result.message().empty());
    }
  }
}

// The offset counts input bytes from zero, not characters: in the second row U+4F60 takes bytes 0
// to 2 and z byte 3, so the tag character starts at 4. In the UTF-16 row two units of two bytes
// come first, which also gives 4.
TEST(ConvertEncoding, ErrorNamesTheOffset) {
  const struct {
    std::string input;
    const char* from;
    const char* offset;
  } kCases[] = {
      {"ab\xFF", kCodeUtf8, "at byte 2"},
      // A character that would be dropped is named where it starts.
      {"\xE4\xBD\xA0z\xF3\xA0\x80\x81", kCodeUtf8, "at byte 4"},
      {std::string("a\0b\0\x40\xDB\x01\xDC", 8), kCodeUtf16Le, "at byte 4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offset);
    Result<std::string> result = ConvertEncoding(c.input, c.from, kCodeGbk);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.message().find(c.offset), std::string::npos) << result.message();
  }
}

// iconv copies UTF-8 to UTF-8 as it stands: the same rules must hold as for any other pair.
TEST(ConvertEncoding, Utf8ToUtf8Validates) {
  struct Case {
    const char* name;
    std::string input;
    const char* error;  // nullptr when the input comes back unchanged
  };
  // The rows stand on the edges of UTF-8: F4 8F BF BF is U+10FFFF, the last code point, and F4 90
  // 80 80 would be one past it. C0 80, E0 80 AF and F0 8F BF BF spell U+0000, U+002F and U+FFFF in
  // more bytes than needed.
  const Case cases[] = {
      {"ascii and zeros", std::string("a\0b", 3), nullptr},
      {"every length", "a\xC2\x80\xE4\xBD\xA0\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", nullptr},
      {"stray continuation", "ab\x80", "at byte 2"},
      {"overlong two bytes", "\xC0\x80", "at byte 0"},
      {"overlong three bytes", "a\xE0\x80\xAF", "at byte 1"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", "at byte 0"},
      {"encoded surrogate", "\xED\xA0\x80", "at byte 0"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "at byte 0"},
      {"invalid lead", "\xFF", "at byte 0"},
      {"missing continuation", "\xE4\x41\x41", "at byte 0"},
      {"cut off", "a\xE4\xBD", "incomplete character at the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second spelling names the same encoding, so validation must not depend on the two names
    // being equal strings.
    for (const char* code : {kCodeUtf8, "utf8"}) {
      Result<std::string> result = ConvertEncoding(c.input, kCodeUtf8, code);
      if (c.error == nullptr) {
        ASSERT_TRUE(result.ok()) << result.message();
        EXPECT_EQ(*result, c.input);
      } else {
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.message().find(c.error), std::string::npos) << result.message();
      }
    }
  }
}

TEST(ConvertEncoding, LongInputGrowsTheBuffer) {
  // One byte of input becomes three of output: beyond a first guess for long texts.
  std::string gbk;
  std::string utf8;
  // 10000 bytes go in and 15000 come out, so an output buffer as large as the input is not enough.
  for (int i = 0; i < 5000; ++i) {
    gbk += "\xC4\xE3";
    utf8 += "\xE4\xBD\xA0";
  }
  Result<std::string> result = ConvertEncoding(gbk, kCodeGbk, kCodeUtf8);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(*result, utf8);
}

TEST(Utf16, RoundTripsSurrogatePairsAndZeros) {
  std::u16string text = u"a\u4F60\U0001F600";
  text.push_back(u'\0');
  Result<std::string> utf8 = Utf16ToUtf8(text);
  ASSERT_TRUE(utf8.ok()) << utf8.message();
  // Nine bytes: 1 for a, 3 for U+4F60, 4 for U+1F600 and 1 for the zero.
  EXPECT_EQ(*utf8, std::string("a\xE4\xBD\xA0\xF0\x9F\x98\x80\0", 9));
  Result<std::u16string> back = Utf8ToUtf16(*utf8);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, text);
}

TEST(Utf16, UnpairedSurrogateIsAnError) {
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})).ok());
  EXPECT_FALSE(Utf16ToUtf8(std::u16string{u'a', char16_t{0xDC00}}).ok());
}

TEST(CodeNameOfCodePage, KnowsTheSystemsCodePages) {
  EXPECT_STREQ(CodeNameOfCodePage(936), "CP936");
  EXPECT_STREQ(CodeNameOfCodePage(950), "CP950");
  EXPECT_STREQ(CodeNameOfCodePage(65001), "UTF-8");
  EXPECT_EQ(CodeNameOfCodePage(1252), nullptr);
}

// Descriptors are pooled: one that a failed conversion left in a shift state must not carry it
// into the next conversion, on this thread or another.
TEST(ConvertEncoding, PooledDescriptorsStartInTheInitialState) {
  const std::string kanji = "\xE6\x97\xA5";  // U+65E5
  const std::string jis = "\x1B$BF|\x1B(B";  // switches to JIS X 0208 and back
  // A descriptor still in JIS X 0208 would leave out the opening escape sequence, and the output
  // would begin with F|.
  ASSERT_EQ(ConvertEncoding(kanji, kCodeUtf8, "ISO-2022-JP").value(), jis);
  // Fails after the kanji, with the descriptor switched to JIS X 0208.
  EXPECT_FALSE(ConvertEncoding(kanji + "\xFF", kCodeUtf8, "ISO-2022-JP").ok());
  EXPECT_EQ(ConvertEncoding(kanji, kCodeUtf8, "ISO-2022-JP").value(), jis);

  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the counters need no lock, and they are read only
  // after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        (void)ConvertEncoding(kanji + "\xFF", kCodeUtf8, "ISO-2022-JP");
        Result<std::string> result = ConvertEncoding(kanji, kCodeUtf8, "ISO-2022-JP");
        if (!result.ok() || *result != jis) ++wrong[t];
        if (ConvertEncoding("\xC4\xE3", kCodeGbk, kCodeUtf8).value() != "\xE4\xBD\xA0") ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace velotrix::platform
