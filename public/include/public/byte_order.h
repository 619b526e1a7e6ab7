// Little-endian 32-bit numbers in byte buffers: the block transfer headers, the resume position
// file and the words of MD5 (1 -> 01 00 00 00). Pure functions; safe from any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace velotrix::detail {

// The four bytes at `p`, least significant first.
inline uint32_t LoadU32LE(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
  } else {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }
}

// Writes `value` to the four bytes at `p`, least significant first.
inline void StoreU32LE(uint32_t value, uint8_t* p) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace velotrix::detail
