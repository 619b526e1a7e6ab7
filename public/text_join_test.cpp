/*
 * Checks that JoinText and JoinText16 write texts, single characters and integers one after
 * another with nothing between them. The cases cover empty pieces, embedded zero bytes, the limits
 * of the integer types and a result far longer than a short string.
 */
#include "public/text_join.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace velotrix {
namespace {

TEST(JoinText, JoinsTextsCharactersAndNumbersInOrder) {
  const std::string owned = "owned";
  EXPECT_EQ(JoinText(), "");
  EXPECT_EQ(JoinText("f", 12, ".bin"), "f12.bin");
  EXPECT_EQ(JoinText('a', -3, std::string_view("view"), owned, std::string("temp")),
            "a-3viewownedtemp");
  EXPECT_EQ(JoinText("", owned, ""), "owned");
  // Bytes after a zero inside a string are kept.
  EXPECT_EQ(JoinText(std::string("a\0b", 3), 0), std::string("a\0b0", 4));
}

TEST(JoinText, NumbersOfEveryWidthAreWrittenWhole) {
  EXPECT_EQ(JoinText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(JoinText(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(JoinText(std::numeric_limits<int32_t>::min(), "/", uint16_t{65535}),
            "-2147483648/65535");
  // Only plain char is written as a character: signed char and unsigned char count as numbers, so
  // -5 and 200 give "-5200".
  EXPECT_EQ(JoinText(static_cast<signed char>(-5), static_cast<unsigned char>(200)), "-5200");
  EXPECT_EQ(JoinText(size_t{0}), "0");
}

TEST(JoinText, Utf16JoinsTheSameWay) {
  const std::u16string owned = u"\u00e9t\u00e9";
  EXPECT_EQ(JoinText16(u"v", 7, u'-', owned, std::u16string_view(u"x"),
                       std::numeric_limits<int64_t>::min()),
            u"v7-\u00e9t\u00e9x-9223372036854775808");
}

TEST(JoinText, ALongJoinHoldsEveryPiece) {
  const std::string block(5000, 'z');
  const std::string joined = JoinText(block, 1, block, 2, block);
  ASSERT_EQ(joined.size(), 15002u);
  // The first block fills positions 0 to 4999 and the "1" stands at 5000, so four characters from
  // 4998 span the seam.
  EXPECT_EQ(joined.substr(4998, 4), "zz1z");
  EXPECT_EQ(joined.back(), 'z');
}

}  // namespace
}  // namespace velotrix
