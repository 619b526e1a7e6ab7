// printf-style formatting of UTF-16 text, for the system's patterns such as u"%s\\QZ2012tmp_%u"
// and u"%s.bak". Pure functions; safe from any thread.
//
// Conversions: %s (UTF-16 text), %d and %i (32-bit, signed), %u (32-bit, unsigned), %x and %X
// (32-bit, lower / upper-case hexadecimal), %% (a percent sign). Flags "-" (left-justify) and
// "0" (pad numbers with zeros), a decimal width, and the length modifier "l" (a 32-bit long, as
// on the system's original platform) may precede them: u"%08X", u"%02x", u"%lu".
// A number is taken as its 32 bits, as printf does: WideFormat(u"%d", 4294967295u) -> u"-1".
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/status.h"

namespace velotrix {

// One argument: UTF-16 text, or an integer of at most 32 bits (character types and bool are
// refused at compile time, so a stray u'x' cannot pass as a number). The text is borrowed and
// must outlive the formatting call.
class WideArg {
 public:
  WideArg(std::u16string_view text) : isText_(true), text_(text) {}  // NOLINT: implicit by design
  WideArg(const char16_t* text)                                      // NOLINT
      : isText_(true), text_(text == nullptr ? std::u16string_view() : std::u16string_view(text)) {}
  WideArg(const std::u16string& text) : isText_(true), text_(text) {}  // NOLINT

  template <std::integral T>
  requires(sizeof(T) <= 4 && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
           !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
           !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t>) WideArg(T number)  // NOLINT
      : isText_(false), bits_(static_cast<uint32_t>(number)) {}

  bool IsText() const { return isText_; }
  std::u16string_view Text() const { return text_; }
  uint32_t Bits() const { return bits_; }

 private:
  bool isText_;
  std::u16string_view text_;
  uint32_t bits_ = 0;
};

// Formats `pattern` with `args`. Errors: an unknown or unfinished conversion, a conversion
// without its argument, or an argument of the wrong kind (text for a number or the reverse).
// Arguments beyond the last conversion are ignored, as printf ignores them.
// Use it for patterns that come from outside the code (package texts).
Result<std::u16string> TryWideFormat(std::u16string_view pattern, std::span<const WideArg> args);

// The same for the code's own patterns: WideFormat(u"%s\\QZ2012tmp_%u", folder, 42u) ->
// u"C:\\Temp\\QZ2012tmp_42". A pattern that does not match its arguments is a programming
// error and gives empty text.
template <typename... Args>
std::u16string WideFormat(std::u16string_view pattern, const Args&... args) {
  const std::array<WideArg, sizeof...(Args)> list{WideArg(args)...};
  Result<std::u16string> text = TryWideFormat(pattern, list);
  return text.ok() ? std::move(text).value() : std::u16string();
}

}  // namespace velotrix
