/*
 * Turns a 32-bit number into a text token. EncodeWebToken reads the key from the deployment
 * settings, writes the number as text, encrypts that and encodes the bytes in the URL alphabet of
 * Base64. The cipher is the GOST 28147-89 block cipher in ECB mode: GostEncryptEcb pads and splits
 * the data, GostEncryptBlock runs the 32 rounds on a block and GostRound is the substitution and
 * rotation inside each round. No state is kept between calls, so one key and number give the same
 * token each time.
 */
#include "stowbase/web_token.h"

#include <array>

#include "bus/web_token_cipher.h"
#include "platform/debug_output.h"
#include "platform/deploy_settings.h"
#include "public/number_text.h"

namespace velotrix {
namespace detail {
namespace {

// id-GostR3411-94-TestParamSet: row i is S-box i + 1.
constexpr uint8_t kSBoxes[8][16] = {
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12},
};

constexpr char kBase64UrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Characters of full groups after which a line break pair is written.
constexpr size_t kBase64LineLength = 76;

// Built by shifts, so the result does not depend on the byte order of the machine: 01 02 00 00
// gives 513. The bytes are widened to unsigned first, as a shift by 24 could otherwise reach the
// sign bit of an int.
uint32_t ReadU32LE(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

void WriteU32LE(uint32_t value, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

uint32_t GostRound(uint32_t value) {
  uint32_t substituted = 0;
  for (int box = 0; box < 8; ++box) {
    substituted |= uint32_t{kSBoxes[box][(value >> (4 * box)) & 0xF]} << (4 * box);
  }
  // A rotation left by 11 bits, as 11 + 21 = 32.
  return substituted << 11 | substituted >> 21;
}

void GostEncryptBlock(std::array<uint32_t, 2>& block, const std::array<uint32_t, 8>& key) {
  uint32_t n1 = block[0];
  uint32_t n2 = block[1];
  // Rounds 1-24 take K1..K8 three times, rounds 25-32 K8..K1; the last round does not swap.
  for (int round = 0; round < 32; ++round) {
    // Round 8 takes key[0] again, round 24 takes key[7] and round 31 ends with key[0].
    const uint32_t k = round < 24 ? key[round % 8] : key[7 - round % 8];
    // The sum wraps modulo 2^32, as the cipher requires.
    const uint32_t f = GostRound(n1 + k);
    if (round < 31) {
      const uint32_t next = n2 ^ f;
      n2 = n1;
      n1 = next;
    } else {
      n2 ^= f;
    }
  }
  block[0] = n1;
  block[1] = n2;
}

std::string GostEncryptEcb(std::string_view key, std::string_view data) {
  if (key.size() != kGostKeyLength || data.empty()) return {};
  std::array<uint32_t, 8> keyWords;
  for (size_t i = 0; i < keyWords.size(); ++i) {
    keyWords[i] = ReadU32LE(reinterpret_cast<const uint8_t*>(key.data()) + 4 * i);
  }
  // The zero bytes go in front of the data. 10 bytes get 8 - 2 = 6 of them and fill two blocks;
  // for 16 bytes the outer remainder turns 8 into 0, so no block is added.
  const size_t padding = (kGostBlockLength - data.size() % kGostBlockLength) % kGostBlockLength;
  std::string buffer(padding, '\0');
  buffer.append(data);
  auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
  for (size_t offset = 0; offset < buffer.size(); offset += kGostBlockLength) {
    std::array<uint32_t, 2> block = {ReadU32LE(bytes + offset), ReadU32LE(bytes + offset + 4)};
    GostEncryptBlock(block, keyWords);
    WriteU32LE(block[0], bytes + offset);
    WriteU32LE(block[1], bytes + offset + 4);
  }
  return buffer;
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string text;
  // 57 bytes make 19 groups, or 76 characters, and so one line break pair.
  text.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 57 * 2);
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t offset = 0;
  size_t groupChars = 0;
  // The offset never passes the size, so the unsigned subtraction cannot wrap.
  for (; bytes.size() - offset >= 3; offset += 3) {
    const uint32_t group =
        uint32_t{in[offset]} << 16 | uint32_t{in[offset + 1]} << 8 | uint32_t{in[offset + 2]};
    text += kBase64UrlAlphabet[group >> 18];
    text += kBase64UrlAlphabet[(group >> 12) & 0x3F];
    text += kBase64UrlAlphabet[(group >> 6) & 0x3F];
    text += kBase64UrlAlphabet[group & 0x3F];
    groupChars += 4;
    if (groupChars % kBase64LineLength == 0) text += "\n\r";
  }
  const size_t remaining = bytes.size() - offset;
  // The tail is written without = signs: one byte gives two characters and two bytes give three.
  // The byte FF gives the indexes 63 and 48, hence _w.
  if (remaining == 1) {
    const uint32_t last = in[offset];
    text += kBase64UrlAlphabet[last >> 2];
    text += kBase64UrlAlphabet[(last & 0x3) << 4];
  } else if (remaining == 2) {
    const uint32_t last = uint32_t{in[offset]} << 8 | uint32_t{in[offset + 1]};
    text += kBase64UrlAlphabet[last >> 10];
    text += kBase64UrlAlphabet[(last >> 4) & 0x3F];
    text += kBase64UrlAlphabet[(last & 0xF) << 2];
  }
  return text;
}

}  // namespace detail

std::string EncodeWebToken(uint32_t value) {
  const std::string key = platform::DeploySetting("web_token_key");
  // Checked here so that a wrong key length is reported; GostEncryptEcb would just return an empty
  // string.
  if (key.size() != detail::kGostKeyLength) {
    platform::DebugOutput("EncodeWebToken: the setting web_token_key must hold 32 characters\n");
    return {};
  }
  return detail::Base64UrlEncode(detail::GostEncryptEcb(key, NumberToText(value)));
}

}  // namespace velotrix
