// JoinText: one string from texts and decimal numbers, in place of a chain of `+` on temporaries
// (which g++ 12 at -O3 reports, falsely, as overflows). Pure functions; safe from any thread.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace velotrix {
namespace detail {

// One piece of a JoinText: a view of a text (which must outlive the call), one character, or an
// integer written in decimal into the piece itself.
template <typename Char>
class JoinPiece {
 public:
  JoinPiece(std::basic_string_view<Char> text) : text_(text) {}    // NOLINT: implicit by design
  JoinPiece(const Char* text) : text_(text) {}                     // NOLINT
  JoinPiece(const std::basic_string<Char>& text) : text_(text) {}  // NOLINT
  JoinPiece(Char c) : length_(1) { digits_[0] = c; }               // NOLINT
  template <std::integral Number>
  requires(!std::same_as<Number, bool> && !std::same_as<Number, Char> &&
           !std::same_as<Number, char>) JoinPiece(Number number) {  // NOLINT
    char ascii[kDigitsLength];
    const std::to_chars_result end = std::to_chars(ascii, ascii + kDigitsLength, number);
    length_ = static_cast<size_t>(end.ptr - ascii);
    for (size_t i = 0; i < length_; ++i) digits_[i] = static_cast<Char>(ascii[i]);
  }
  JoinPiece(const JoinPiece&) = delete;
  JoinPiece& operator=(const JoinPiece&) = delete;

  // Valid while the piece and the text it views live.
  std::basic_string_view<Char> View() const {
    return length_ > 0 ? std::basic_string_view<Char>(digits_, length_) : text_;
  }

 private:
  static constexpr size_t kDigitsLength = 24;  // a 64-bit number with its sign needs 20
  std::basic_string_view<Char> text_;
  Char digits_[kDigitsLength];
  size_t length_ = 0;  // above 0: the piece is in digits_
};

std::string JoinPieces(std::initializer_list<JoinPiece<char>> pieces);
std::u16string JoinPieces(std::initializer_list<JoinPiece<char16_t>> pieces);

}  // namespace detail

// The pieces one after the other: texts (std::string, string_view, a literal), single characters
// and integers (in decimal; bool is refused).
//   JoinText("f", 12, ".bin") -> "f12.bin";  JoinText('a', -3) -> "a-3"
template <typename... Pieces>
std::string JoinText(const Pieces&... pieces) {
  return detail::JoinPieces(
      std::initializer_list<detail::JoinPiece<char>>{detail::JoinPiece<char>(pieces)...});
}

// As JoinText, for UTF-16 texts: JoinText16(u"v", 7) -> u"v7".
template <typename... Pieces>
std::u16string JoinText16(const Pieces&... pieces) {
  return detail::JoinPieces(
      std::initializer_list<detail::JoinPiece<char16_t>>{detail::JoinPiece<char16_t>(pieces)...});
}

}  // namespace velotrix
