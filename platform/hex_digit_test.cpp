#include "platform/hex_digit.h"

#include <gtest/gtest.h>

#include <string>

namespace velotrix::platform {
namespace {

TEST(HexDigitValue, DigitsOfBothCasesAndNothingElse) {
  // Each range at both ends, and the characters just outside them.
  const struct {
    char c;
    std::optional<uint8_t> value;
  } cases[] = {
      {'0', 0},
      {'9', 9},
      {'a', 10},
      {'f', 15},
      {'A', 10},
      {'F', 15},
      {'/', std::nullopt},
      {':', std::nullopt},
      {'`', std::nullopt},
      {'g', std::nullopt},
      {'@', std::nullopt},
      {'G', std::nullopt},
      {' ', std::nullopt},
      {'x', std::nullopt},
      {'\0', std::nullopt},
      {'\xC1', std::nullopt},  // a byte of a multi-byte character: negative as a char
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("character ") + std::to_string(static_cast<int>(c.c)));
    EXPECT_EQ(HexDigitValue(c.c), c.value);
  }
  // Every byte: exactly the 22 digits have a value, each below 16.
  int digits = 0;
  for (int byte = 0; byte < 256; ++byte) {
    const std::optional<uint8_t> value = HexDigitValue(static_cast<char>(byte));
    if (!value) continue;
    ++digits;
    EXPECT_LT(*value, 16) << byte;
  }
  EXPECT_EQ(digits, 22);
}

TEST(HexByteValue, TwoDigitsHighFirstOrNothing) {
  const struct {
    const char digits[3];
    std::optional<uint8_t> value;
  } cases[] = {
      {"41", 0x41},         {"00", 0x00},         {"fF", 0xFF},
      {"A0", 0xA0},         {"0a", 0x0A},         {"4x", std::nullopt},
      {"z1", std::nullopt}, {"zz", std::nullopt}, {" 1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits);
    EXPECT_EQ(HexByteValue(c.digits[0], c.digits[1]), c.value);
  }
  static_assert(HexByteValue('7', 'e') == 0x7E, "usable where a constant is needed");
}

}  // namespace
}  // namespace velotrix::platform
