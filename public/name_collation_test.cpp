/*
 * Checks the sign of CompareNames for English, Chinese and other language ids, running the same
 * pairs through the UTF-16 and UTF-8 overloads. Further tests sort a list from several threads at
 * once and pass bytes that are not UTF-8. The local Utf8 helper makes the narrow form of the test
 * strings.
 */
#include "public/name_collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace velotrix {
namespace {

std::string Utf8(const std::u16string& text);

// Ids 0 and 1041 have no locale of their own in CompareNames and so show the root order.
TEST(NameCollation, IgnoresCaseButNotLetters) {
  const struct {
    uint32_t language;
    std::u16string a, b;
    int expectedSign;
  } cases[] = {
      {kLanguageEnglish, u"ABC", u"abc", 0},
      {kLanguageEnglish, u"apple", u"Banana", -1},
      {kLanguageEnglish, u"Zoe", u"adam", 1},
      {kLanguageEnglish, u"abc", u"abd", -1},
      {kLanguageEnglish, u"", u"a", -1},
      {kLanguageEnglish, u"", u"", 0},
      {kLanguageEnglish, u"resume", u"r\u00e9sum\u00e9", -1},  // accents still count
      // Pinyin: li < wang < zhang.
      {kLanguageChinese, u"\u674e", u"\u738b", -1},
      {kLanguageChinese, u"\u5f20", u"\u738b", 1},
      {kLanguageChinese, u"Wang", u"wang", 0},
      // The root order is not pinyin: zhang (U+5F20) comes before li (U+674E) there.
      {0, u"\u5f20", u"\u674e", -1},
      {1041, u"ABC", u"abc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.language << " " << Utf8(c.a) << " vs " << Utf8(c.b));
    const int wide = CompareNames(c.language, std::u16string_view(c.a), std::u16string_view(c.b));
    // The temporary strings live until the end of this full expression, so the views stay valid
    // during the call.
    const int utf8 = CompareNames(c.language, std::string_view(Utf8(c.a)), Utf8(c.b));
    EXPECT_EQ(c.expectedSign, (wide > 0) - (wide < 0));
    EXPECT_EQ(c.expectedSign, (utf8 > 0) - (utf8 < 0));
  }
}

TEST(NameCollation, SortsAContactListInPinyinOrderFromManyThreads) {
  const std::vector<std::u16string> expected = {u"\u963f\u660e", u"\u674e\u56db", u"\u738b\u4e94",
                                                u"\u5f20\u4e09"};
  std::vector<std::thread> threads;
  // One int per thread: neighbouring elements of a vector<bool> share a word, and writing them
  // from different threads would be a data race.
  std::vector<int> sorted(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Starting from the reversed list makes the sort move names instead of finding them in
      // order.
      std::vector<std::u16string> names(expected.rbegin(), expected.rend());
      std::stable_sort(names.begin(), names.end(), [](const auto& x, const auto& y) {
        return CompareNames(kLanguageChinese, std::u16string_view(x), std::u16string_view(y)) < 0;
      });
      sorted[t] = names == expected;
    });
  }
  // The joins must come before the check, since they make the threads' writes to `sorted` visible
  // here.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(4, 1), sorted);
}

TEST(NameCollation, IllFormedUtf8DoesNotCrash) {
  // FF and FE occur nowhere in UTF-8, and C3 opens a two-byte sequence that the text ends without
  // finishing.
  const std::string bad = "\xff\xfe\xc3";
  const int result = CompareNames(kLanguageEnglish, std::string_view(bad), std::string_view("a"));
  EXPECT_NE(0, result);
}

// Encodes unit by unit without joining surrogate pairs, which suffices for the strings above.
// U+00E9 takes the middle branch and gives C3 A9; U+674E takes the last one and gives E6 9D 8E.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace
}  // namespace velotrix
