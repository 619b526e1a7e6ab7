// Hexadecimal digits read: the one rule of every hexadecimal text the system reads (the escapes of
// the registry hives and of links, the server's scripts and file index). Each reader decides what
// a character that is no digit means to it. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace velotrix::platform {

// The value of the hexadecimal digit `c` (0-9, a-f, A-F); nullopt for any other character.
//   '7' -> 7;  'b' -> 11;  'F' -> 15;  'g', ' ', '-' -> nullopt
constexpr std::optional<uint8_t> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// The byte that the two digits `high` and `low` write; nullopt when either is no digit.
//   ('4', '1') -> 0x41;  ('f', 'F') -> 0xFF;  ('4', 'x') -> nullopt
constexpr std::optional<uint8_t> HexByteValue(char high, char low) {
  const std::optional<uint8_t> highValue = HexDigitValue(high);
  const std::optional<uint8_t> lowValue = HexDigitValue(low);
  if (!highValue || !lowValue) return std::nullopt;
  return static_cast<uint8_t>(*highValue << 4 | *lowValue);
}

}  // namespace velotrix::platform
