// What the web token is made of: GOST 28147-89 in simple substitution (ECB) mode with the test
// S-boxes of GOST R 34.11-94 (RFC 4357, id-GostR3411-94-TestParamSet), and URL-safe base64.
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velotrix::detail {

// The cipher key is 32 bytes: key word K1 is bytes 0 to 3 read little-endian, ..., K8 bytes 28-31.
inline constexpr size_t kGostKeyLength = 32;
inline constexpr size_t kGostBlockLength = 8;

// The round function: eight 4-bit substitutions (S-box 1 on the lowest 4 bits, S-box 8 on the
// highest), then a rotation left by 11 bits. GostRound(0) == 0x33AF20EA.
uint32_t GostRound(uint32_t value);

// Encrypts one block (N1, N2) in place with the 32 rounds of the cipher under key words K1..K8.
void GostEncryptBlock(std::array<uint32_t, 2>& block, const std::array<uint32_t, 8>& key);

// The data, preceded by the zero bytes that bring it to a multiple of 8 bytes (0 to 7 of them: in
// front, not behind), encrypted block by block; each block is N1 from bytes 0-3 and N2 from bytes
// 4-7, little-endian, written back the same way. Empty when the data is empty or the key is not
// exactly kGostKeyLength bytes. 5 bytes "12345" -> the block 00 00 00 31 32 33 34 35 encrypted.
std::string GostEncryptEcb(std::string_view key, std::string_view data);

// Base64 with the alphabet A-Z a-z 0-9 "-" "_" and no "=": "abc" -> "YWJj", "ab" -> "YWI",
// "a" -> "YQ", "" -> "". After every 76 characters written for full 3-byte groups, "\n\r" follows
// (57 bytes -> 76 characters and "\n\r").
std::string Base64UrlEncode(std::string_view bytes);

}  // namespace velotrix::detail
