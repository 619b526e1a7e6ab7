/*
 * Pins down the parsers at the edges of the 32-bit ranges, on text with no number or trailing
 * letters, and on digit strings too long for 64 bits. A last test feeds NumberToText output back
 * through the parser of the matching type.
 */
#include "public/number_text.h"

#include <gtest/gtest.h>

namespace velotrix {
namespace {

// The smallest int32_t is spelled -2147483647 - 1 because 2147483648 does not fit an int before
// the minus applies.
TEST(NumberText, Atol32FollowsThirtyTwoBitAtol) {
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"  42", 42},
      {"\t-42abc", -42},
      {"+7", 7},
      {"- 5", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {"99999999999999999999999", 2147483647},
      {"0000000000000000000012", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, Atol32(c.text));
  }
}

// The longest input is ten times 2^64 - 1; unchecked 64-bit arithmetic would wrap on its last
// digit.
TEST(NumberText, Strtoul32SaturatesAndWrapsNegatives) {
  const struct {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"", 0u},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"-1", 4294967295u},
      {" 12x", 12u},
      {"184467440737095516150", 4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, Strtoul32(c.text));
  }
}

TEST(NumberText, NumberToTextRoundTripsThroughTheParsers) {
  for (uint32_t v : {0u, 1u, 2147483648u, 4294967295u}) {
    EXPECT_EQ(v, Strtoul32(NumberToText(v)));
  }
  for (int32_t v : {0, -1, 2147483647, -2147483647 - 1}) {
    EXPECT_EQ(v, Atol32(NumberToText(v)));
  }
}

}  // namespace
}  // namespace velotrix
