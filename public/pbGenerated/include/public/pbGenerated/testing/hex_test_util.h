// Bytes as spaced upper-case hex ("08 1D 12 01 20") for the tests of the message schemas, so that a
// failing comparison shows the bytes the way the field tables write them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace velotrix::pb::test_util {

inline std::string ToHex(std::string_view bytes) {
  std::string hex;
  char byte[4];
  for (unsigned char c : bytes) {
    std::snprintf(byte, sizeof byte, hex.empty() ? "%02X" : " %02X", c);
    hex += byte;
  }
  return hex;
}

// "08 1D 12 01 20" -> the five bytes; spaces are ignored and either case of letter is taken.
inline std::string FromHex(std::string_view hex) {
  std::string bytes;
  int pending = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    const int nibble = (c >= '0' && c <= '9')   ? c - '0'
                       : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                       : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                : -1;
    if (nibble < 0) return "<bad hex>";
    if (pending < 0) {
      pending = nibble;
    } else {
      bytes += static_cast<char>(pending * 16 + nibble);
      pending = -1;
    }
  }
  return pending < 0 ? bytes : "<bad hex>";
}

}  // namespace velotrix::pb::test_util
