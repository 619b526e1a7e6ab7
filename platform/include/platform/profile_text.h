// INI profiles ("[Section]" lines, then "key=value" lines) read and changed in memory, by the one
// set of rules of the system's profile functions: lines end at "\n"; blanks around a line, a
// section name, a key and a value are dropped (platform/text_trim.h); section and key names
// compare without case for ASCII letters; a line starting with ";" is a comment; a section line
// runs from "[" to the first "]"; a value standing in matching double or single quotes loses
// them; the first line of a key in its section counts. Texts of 8 bits are bytes of any code page
// that keeps ASCII as it is (GBK, UTF-8). Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace velotrix::platform {

// The value of `key` in section `section` of `text`; nullopt when the section or the key is
// missing.
//   text "[A]\r\nk = \"v 1\"\r\n", section "a", key "K" -> "v 1"
VELOTRIX_EXPORT std::optional<std::string> ReadProfileString(std::string_view text,
                                                             std::string_view section,
                                                             std::string_view key);
VELOTRIX_EXPORT std::optional<std::u16string> ReadProfileString(std::u16string_view text,
                                                                std::u16string_view section,
                                                                std::u16string_view key);

// The leading decimal number of the key's value as a 32-bit `strtol` reads it (blanks, a sign,
// digits; 0 without digits; saturating); `fallback` when the key is missing.
//   "[GIPS]\nINIT=-2x\n" -> -2;  "[GIPS]\n" -> fallback
VELOTRIX_EXPORT int32_t ReadProfileInt(std::string_view text, std::string_view section,
                                       std::string_view key, int32_t fallback);

// `text` with the key set to `value`: its first line in the section is replaced by "key=value";
// a missing key is added after the section's last line, a missing section at the end. Every
// line of the result ends in "\r\n".
//   "[A]\r\nx=1\r\n[B]\r\n", "a", "y", "2" -> "[A]\r\nx=1\r\ny=2\r\n[B]\r\n"
VELOTRIX_EXPORT std::string WriteProfileString(std::string_view text, std::string_view section,
                                               std::string_view key, std::string_view value);

}  // namespace velotrix::platform
