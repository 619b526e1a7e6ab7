/*
 * Checks the conversions between backslash-separated paths, held as GBK bytes or UTF-16, and
 * native UTF-8 paths with forward slashes. Tables of inputs run through the free functions in both
 * directions, and a refusal is expected wherever a path could not be carried over exactly. The
 * last test drives the same conversions through PathText, whose ToNative gives one native path
 * whichever form it was built from.
 */
#include "platform/path_text.h"

#include <gtest/gtest.h>

namespace velotrix::platform {
namespace {

struct TextCase {
  const char* name;
  std::string text;  // GBK
  // When false, native is not compared; the case then needs a refusal with a non-empty message.
  bool ok;
  std::string native;
};

TEST(NativePathFromText, ConvertsOrRefuses) {
  // The zero-byte case passes its length, 8, because a plain literal would end at the zero and
  // become the valid path "\tmp\a".
  const TextCase cases[] = {
      {"separators", "\\home\\a\\sys.db", true, "/home/a/sys.db"},
      {"forward slashes stay", "/home/a/b", true, "/home/a/b"},
      {"gbk name", "\\tmp\\\xC4\xE3\xBA\xC3.txt", true, "/tmp/\xE4\xBD\xA0\xE5\xA5\xBD.txt"},
      // 0x5C as the trail byte of a double-byte character is not a separator.
      {"trail byte 0x5C", "\\tmp\\\x81\x5C", true, "/tmp/\xE4\xB9\x97"},
      {"doubled separator kept", "\\tmp\\\\QZ2012tmp_1", true, "/tmp//QZ2012tmp_1"},
      {"empty", "", false, ""},
      {"truncated double byte", "\\tmp\\\xC4", false, ""},
      {"not gbk", "\\tmp\\\xFF\xFF", false, ""},
      {"zero byte", std::string("\\tmp\\a\0b", 8), false, ""},
      {"too long", "\\" + std::string(kMaxNativePathBytes, 'a'), false, ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> native = NativePathFromText(c.text);
    // ASSERT leaves the whole test on a mismatch, so the dereference below is reached only with a
    // value; later cases then do not run.
    ASSERT_EQ(native.ok(), c.ok) << native.message();
    if (c.ok) {
      EXPECT_EQ(*native, c.native);
    }
    if (!c.ok) {
      EXPECT_FALSE(native.message().empty());
    }
  }
}

TEST(NativePathFromText, LongestAcceptedPath) {
  // One separator plus kMaxNativePathBytes - 1 letters is exactly the limit. The "too long" case
  // above is one byte more, so together they pin the boundary.
  std::string text = "\\" + std::string(kMaxNativePathBytes - 1, 'a');
  EXPECT_TRUE(NativePathFromText(text).ok());
}

TEST(NativePathFromWide, ConvertsOrRefuses) {
  // value_or("") turns a refusal into an empty string, which cannot equal the expected path.
  EXPECT_EQ(NativePathFromWide(u"\\home\\a\\\u4F60.db").value_or(""), "/home/a/\xE4\xBD\xA0.db");
  // Characters that GBK lacks are fine in a native path.
  EXPECT_EQ(NativePathFromWide(u"\\tmp\\\U0001F600").value_or(""), "/tmp/\xF0\x9F\x98\x80");
  EXPECT_FALSE(NativePathFromWide(u"").ok());
  EXPECT_FALSE(NativePathFromWide(std::u16string{u'\\', char16_t{0xD800}}).ok());
  EXPECT_FALSE(NativePathFromWide(std::u16string(u"a\0b", 3)).ok());
}

struct NativeCase {
  const char* name;
  std::string native;
  // Separate from wideOk because GBK covers fewer characters: U+1F600 is refused as text but
  // converts to wide.
  bool textOk;
  std::string text;  // GBK
  bool wideOk;
  std::u16string wide;
};

TEST(TextFromNativePath, ConvertsOrRefuses) {
  const NativeCase cases[] = {
      {"folder with trailing slash", "/home/a/", true, "\\home\\a\\", true, u"\\home\\a\\"},
      {"chinese name", "/tmp/\xE4\xBD\xA0", true, "\\tmp\\\xC4\xE3", true, u"\\tmp\\\u4F60"},
      {"backslash in a name", "/tmp/a\\b", false, "", false, u""},
      {"not representable in gbk", "/tmp/\xF0\x9F\x98\x80", false, "", true, u"\\tmp\\\U0001F600"},
      // A tag character GBK would drop: "\tmp\a" would name another folder.
      {"dropped by gbk", "/tmp/a\xF3\xA0\x80\x81", false, "", true, u"\\tmp\\a\U000E0001"},
      {"invalid utf8", "/tmp/\xFF", false, "", false, u""},
      {"empty", "", false, "", false, u""},
      {"too long", "/" + std::string(kMaxNativePathBytes, 'a'), false, "", false, u""},
  };
  for (const NativeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = TextFromNativePath(c.native);
    ASSERT_EQ(text.ok(), c.textOk) << text.message();
    if (c.textOk) {
      EXPECT_EQ(*text, c.text);
    }
    // The same native path goes through both conversions, so the two results can be compared case
    // by case.
    Result<std::u16string> wide = WideFromNativePath(c.native);
    ASSERT_EQ(wide.ok(), c.wideOk) << wide.message();
    if (c.wideOk) {
      EXPECT_EQ(*wide, c.wide);
    }
  }
}

TEST(TextFromNativePath, BackslashErrorSaysWhy) {
  Result<std::string> text = TextFromNativePath("/tmp/a\\b");
  ASSERT_FALSE(text.ok());
  // The needle is a single backslash: the message must show the character that caused the refusal.
  EXPECT_NE(text.message().find("\\"), std::string::npos) << text.message();
}

TEST(PathText, AcceptsEveryForm) {
  std::string gbk = "\\tmp\\\xC4\xE3";
  std::u16string wide = u"\\tmp\\\u4F60";
  const std::string expected = "/tmp/\xE4\xBD\xA0";
  EXPECT_EQ(PathText(gbk).ToNative().value_or(""), expected);
  EXPECT_EQ(PathText(wide).ToNative().value_or(""), expected);
  EXPECT_EQ(PathText(u"\\tmp\\\u4F60").ToNative().value_or(""), expected);
  EXPECT_EQ(PathText::FromNative(expected).ToNative().value_or(""), expected);
  // A native path is taken as it is, backslashes included.
  EXPECT_EQ(PathText::FromNative("/tmp/a\\b").ToNative().value_or(""), "/tmp/a\\b");
  // FromNative returns no status of its own, so an empty path is reported only by ToNative.
  EXPECT_FALSE(PathText::FromNative("").ToNative().ok());
}

}  // namespace
}  // namespace velotrix::platform
