// The web token: known answers of the cipher, the base64 cases, the token's lengths and alphabet,
// and a round trip back to the id under the key of the deployment settings.
#include "stowbase/web_token.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "bus/web_token_cipher.h"
#include "platform/deploy_settings.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/pbGenerated/testing/hex_test_util.h"

namespace velotrix {
namespace {

using detail::Base64UrlEncode;
using detail::GostEncryptEcb;
using pb::test_util::FromHex;

// GOST 28147-89 under the test S-boxes of GOST R 34.11-94: the encryptions of the hash example of
// that standard, and one of two blocks, with the usual little-endian byte order of key and block.
TEST(GostCipher, KnownAnswers) {
  // The first four rows encrypt an all-zero block, so the first round's input is key word K1
  // alone: in the first row bytes 54 6D 20 33 give K1 = 0x33206D54. A key read in the wrong byte
  // order therefore fails from round one.
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"546D2033 68656C32 69736520 73736E62 20616779 69677474 73656865 202C3D73",
       "00000000 00000000", "1B0BBC32 CEBCAB42"},
      {"2033394D 6C320D09 65201A16 6E62001D 67794106 74740E13 6865160D 3D730C11",
       "00000000 00000000", "FDCF9B5D C8EB0352"},
      {"39B213F5 F209A13F 1AE9BA3A FF1D0C62 41F9E1C7 F1130085 16F20D73 F311B180",
       "00000000 00000000", "280EFF00 9958348D"},
      {"EC0A8BA1 5EC004A8 BAC50CAC 0C621DEE E1C7B8E7 007AE2EC F2731BFF 4E80E2A0",
       "00000000 00000000", "2D562A0D 190486E7"},
      {"8182838485868788 898a8b8c8d8e8f80 d1d2d3d4d5d6d7d8 d9dadbdcdddedfd0",
       "0102030405060708 f1f2f3f4f5f6f7f8", "ced52a7ff7f260d5 bc81a80bb5e65976"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GostEncryptEcb(FromHex(c.key), FromHex(c.plain)), FromHex(c.cipher));
  }
}

// The 11 bits that leave at the top come back at the bottom: the top 11 bits of 0x1D4675E4 are
// 0x0EA, which are the last digits of the expected value.
TEST(GostCipher, RoundSubstitutesLowNibbleWithFirstBoxThenRotates) {
  // S-boxes 1..8 map 0 to 4, E, 5, 7, 6, 4, D, 1: 0x1D4675E4, rotated left by 11.
  EXPECT_EQ(detail::GostRound(0), 0x33AF20EAu);
}

TEST(GostCipher, ShortDataIsPaddedWithZerosInFront) {
  const std::string key(32, 'k');
  // The explicit length 8 keeps the leading zeros, since a string built from the pointer alone
  // would end at the first one. The literal is split because "\012" would be read as one octal
  // escape.
  EXPECT_EQ(GostEncryptEcb(key, "12345"), GostEncryptEcb(key, std::string("\0\0\0"
                                                                          "12345",
                                                                          8)));
  EXPECT_EQ(GostEncryptEcb(key, "12345678").size(), 8u);
  // Nine bytes take seven zeros in front, so the first block holds the zeros and "1", and the
  // second is exactly "23456789".
  EXPECT_EQ(GostEncryptEcb(key, "123456789").size(), 16u);
  EXPECT_EQ(GostEncryptEcb(key, "123456789").substr(8), GostEncryptEcb(key, "23456789"))
      << "ECB: the second block is encrypted by itself";
}

TEST(GostCipher, MissingKeyOrDataGivesEmpty) {
  EXPECT_EQ(GostEncryptEcb(std::string(32, 'k'), ""), "");
  EXPECT_EQ(GostEncryptEcb("", "1"), "");
  EXPECT_EQ(GostEncryptEcb(std::string(31, 'k'), "1"), "") << "a short key is not read past";
  EXPECT_EQ(GostEncryptEcb(std::string(33, 'k'), "1"), "");
}

TEST(Base64Url, EncodesWithUrlSafeAlphabetWithoutPadding) {
  // The last two rows reach both URL-safe characters: FB FF splits into the 6-bit values 62, 63
  // and, filled up with two zero bits, 60, which are "-", "_" and "8".
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"abc", "YWJj"}, {"ab", "YWI"},       {"a", "YQ"},
      {"", ""},        {"\xfb\xff", "-_8"}, {"\xff\xfe\xfd", "__79"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64UrlEncode(c.bytes), c.text);
  }
}

TEST(Base64Url, BreaksLinesAfterEvery76CharactersOfFullGroups) {
  const std::string encoded57 = Base64UrlEncode(std::string(57, 'a'));
  ASSERT_EQ(encoded57.size(), 78u);
  EXPECT_EQ(encoded57.substr(76), "\n\r");
  EXPECT_EQ(encoded57.find('\n'), 76u);

  // The 58th byte adds two characters after the line break: 76 + 2 + 2 = 80.
  const std::string encoded58 = Base64UrlEncode(std::string(58, 'a'));
  EXPECT_EQ(encoded58.size(), 80u);
  EXPECT_EQ(encoded58.substr(0, 78), encoded57);

  const std::string encoded114 = Base64UrlEncode(std::string(114, 'a'));
  EXPECT_EQ(encoded114.size(), 156u);
  EXPECT_EQ(encoded114.substr(154), "\n\r");
  // 56 bytes are 18 full groups (72 characters) and a tail of three, 75 in all, so no break is
  // due.
  EXPECT_EQ(Base64UrlEncode(std::string(56, 'a')).find('\n'), std::string::npos);
}

// Reverses a token for the checks: URL-safe base64 without padding, then GOST decryption.
std::string Base64UrlDecode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // The alphabet must hold each character: for a line break, find() gives npos and sets every
    // bit. Tokens of 11 or 22 characters contain no break.
    bits = bits << 6 | static_cast<uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      // The cast keeps the low 8 bits, so older bits above them do no harm. "YWI" is 24, 22, 8:
      // after two characters 1558 >> 4 = 97, "a"; after the third "b" follows and two filler bits
      // are left over.
      bytes += static_cast<char>(bits >> count);
    }
  }
  return bytes;
}

// Shares GostRound with the code under test, so a round trip cannot reveal a wrong S-box; the
// known answers do that. The key must have at least 32 bytes, and the padding zeros stay in the
// result.
std::string GostDecryptEcb(const std::string& key, const std::string& cipher) {
  auto readU32 = [](const std::string& s, size_t at) {
    return uint32_t{uint8_t(s[at])} | uint32_t{uint8_t(s[at + 1])} << 8 |
           uint32_t{uint8_t(s[at + 2])} << 16 | uint32_t{uint8_t(s[at + 3])} << 24;
  };
  std::array<uint32_t, 8> k;
  for (size_t i = 0; i < 8; ++i) k[i] = readU32(key, 4 * i);
  std::string plain;
  for (size_t at = 0; at + 8 <= cipher.size(); at += 8) {
    uint32_t n1 = readU32(cipher, at);
    uint32_t n2 = readU32(cipher, at + 4);
    // Decryption takes K1..K8 once, then K8..K1 three times.
    for (int round = 0; round < 32; ++round) {
      // Round 8 takes k[7] and round 15 k[0], the reverse of the encryption's key order.
      const uint32_t f = detail::GostRound(n1 + (round < 8 ? k[round] : k[7 - round % 8]));
      // The last round changes n2 without swapping the halves; a swap there would write them out
      // in the wrong order.
      if (round < 31) {
        const uint32_t next = n2 ^ f;
        n2 = n1;
        n1 = next;
      } else {
        n2 ^= f;
      }
    }
    for (uint32_t word : {n1, n2}) {
      for (int b = 0; b < 4; ++b) plain += static_cast<char>(word >> (8 * b));
    }
  }
  return plain;
}

// Each test gets its own velotrix.conf in a fresh temporary home.
class WebTokenTest : public ::testing::Test {
 protected:
  // Exactly 32 characters, the one length GostEncryptEcb accepts.
  static constexpr const char* kKey = "Zq8#Lm2@Xr7Kc1Vb8Np3Zs6Hd0Wy5Ge2";

  void SetUp() override {
    // Copied before WriteConf replaces the variable, because setenv may invalidate the pointer
    // getenv returned.
    if (const char* conf = std::getenv("VELOTRIX_CONF")) previousConf_ = conf;
    WriteConf(std::string("web_token_key = ") + kKey + "\n");
  }
  void TearDown() override {
    if (previousConf_) {
      setenv("VELOTRIX_CONF", previousConf_->c_str(), 1);
    } else {
      unsetenv("VELOTRIX_CONF");
    }
    // Reloaded only after the variable is restored, so that later tests do not keep this test's
    // key.
    platform::ReloadDeploySettingsForTesting();
  }
  void WriteConf(const std::string& text) {
    const std::string path = home_.Join("velotrix.conf");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the reload. Each call replaces the whole file.
    std::ofstream(path) << text;
    setenv("VELOTRIX_CONF", path.c_str(), 1);
    platform::ReloadDeploySettingsForTesting();
  }

  testing::ScopedTempHome home_;
  // Empty when the variable was not set at all, which TearDown restores by unsetting it.
  std::optional<std::string> previousConf_;
};

TEST_F(WebTokenTest, LengthAndAlphabetByNumberOfDigits) {
  // Up to 8 digits fill one block, and 8 bytes encode to 8 + 3 = 11 characters; 9 or 10 digits
  // take two blocks, and 16 bytes encode to 20 + 2 = 22.
  const struct {
    uint32_t id;
    size_t length;
  } cases[] = {{0, 11},        {7, 11},         {12, 11},         {123, 11},
               {1234, 11},     {12345, 11},     {123456, 11},     {1234567, 11},
               {12345678, 11}, {123456789, 22}, {1234567890, 22}, {4294967295u, 22}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string token = EncodeWebToken(c.id);
    EXPECT_EQ(token.size(), c.length);
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << token;
    EXPECT_EQ(EncodeWebToken(c.id), token) << "the same id gives the same token";
  }
}

TEST_F(WebTokenTest, DecryptsBackToTheDecimalId) {
  for (uint32_t id : {1u, 10001u, 87654321u, 123456789u, 4294967295u}) {
    SCOPED_TRACE(id);
    std::string digits = GostDecryptEcb(kKey, Base64UrlDecode(EncodeWebToken(id)));
    // Stripping zero bytes cannot eat into the id, because the digit "0" is byte 0x30.
    digits.erase(0, digits.find_first_not_of('\0'));
    EXPECT_EQ(digits, std::to_string(id));
  }
}

TEST_F(WebTokenTest, KeyIsTheDeploymentSetting) {
  const std::string token = EncodeWebToken(10001);
  EXPECT_EQ(token, Base64UrlEncode(GostEncryptEcb(kKey, "10001")));

  // Another key of valid length: the token must follow the reloaded settings, not a key kept from
  // the first call.
  WriteConf("web_token_key = 0123456789abcdef0123456789abcdef\n");
  EXPECT_NE(EncodeWebToken(10001), token);
  EXPECT_EQ(EncodeWebToken(10001),
            Base64UrlEncode(GostEncryptEcb("0123456789abcdef0123456789abcdef", "10001")));

  WriteConf("# no key\n");
  EXPECT_EQ(EncodeWebToken(10001), "") << "no token without the key";
  WriteConf("web_token_key = short\n");
  EXPECT_EQ(EncodeWebToken(10001), "");
}

}  // namespace
}  // namespace velotrix
