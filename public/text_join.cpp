#include "public/text_join.h"

namespace velotrix::detail {
namespace {

// The string is sized once and filled by copies: no append, whose inlined growth paths are what
// g++ 12 at -O3 misreads.
template <typename Char>
std::basic_string<Char> Join(std::initializer_list<JoinPiece<Char>> pieces) {
  size_t length = 0;
  for (const JoinPiece<Char>& piece : pieces) length += piece.View().size();
  std::basic_string<Char> joined(length, Char());
  size_t offset = 0;
  for (const JoinPiece<Char>& piece : pieces) {
    const std::basic_string_view<Char> view = piece.View();
    view.copy(joined.data() + offset, view.size());
    offset += view.size();
  }
  return joined;
}

}  // namespace

std::string JoinPieces(std::initializer_list<JoinPiece<char>> pieces) { return Join(pieces); }

std::u16string JoinPieces(std::initializer_list<JoinPiece<char16_t>> pieces) {
  return Join(pieces);
}

}  // namespace velotrix::detail
