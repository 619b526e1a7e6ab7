// Decimal text <-> 32-bit numbers with the C library's semantics of a 32-bit `long`, and the
// low 32 bits of a 64-bit field.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velotrix {

// The leading decimal number of `text` as `atol` reads it with a 32-bit long: leading white space,
// an optional sign, then digits; 0 when there are none; saturates at INT32_MIN / INT32_MAX.
// "  -42abc" -> -42, "abc" -> 0, "99999999999" -> 2147483647.
int32_t Atol32(std::string_view text);

// `strtoul` with a 32-bit unsigned long and base 10: leading white space, an optional sign (a minus
// negates modulo 2^32), then digits; 0 when there are none; saturates at UINT32_MAX on overflow.
// "4294967295" -> 4294967295, "-1" -> 4294967295, "4294967296" -> 4294967295.
uint32_t Strtoul32(std::string_view text);

// Decimal text without grouping. NumberToText(uint32_t{4294967295}) -> "4294967295",
// NumberToText(int32_t{-5}) -> "-5".
std::string NumberToText(uint32_t value);
std::string NumberToText(int32_t value);

// The low 32 bits of a 64-bit message field: user, group and channel ids travel as 32 bits, and
// the unsigned packet setter sends them so.  Low32(int64_t{0x1'0000'0005}) -> 5, Low32(-1) ->
// 4294967295.
inline uint32_t Low32(int64_t value) { return static_cast<uint32_t>(value); }

}  // namespace velotrix
