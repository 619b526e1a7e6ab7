#include "cache/search_text.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "public/string_conversion.h"

namespace velotrix::detail {
namespace {

constexpr char16_t kIdeographicSpace = 0x3000;

bool IsSearchSpace(char16_t unit) { return unit == u' ' || unit == kIdeographicSpace; }

}  // namespace

std::u16string NormaliseSearchText(std::string_view utf8) {
  std::u16string text = Utf8ToUnicode(utf8);
  std::u16string normalised;
  normalised.reserve(text.size());
  for (char16_t unit : text) {
    if (IsSearchSpace(unit)) continue;
    // Surrogates map to themselves, so a character outside the BMP passes unchanged.
    normalised.push_back(static_cast<char16_t>(u_tolower(unit)));
  }
  return normalised;
}

std::string StripSpaces(std::string_view utf8) {
  // Byte-wise, so that bytes which are not UTF-8 pass unchanged.
  static constexpr std::string_view kIdeographicSpaceUtf8 = "\xE3\x80\x80";
  std::string stripped;
  stripped.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    if (utf8[i] == ' ') {
      ++i;
    } else if (utf8.substr(i, kIdeographicSpaceUtf8.size()) == kIdeographicSpaceUtf8) {
      i += kIdeographicSpaceUtf8.size();
    } else {
      stripped.push_back(utf8[i++]);
    }
  }
  return stripped;
}

size_t MatchScore(const std::u16string& query, const std::vector<std::u16string>& keys) {
  size_t best = kNoMatch;
  for (const std::u16string& key : keys) best = std::min(best, key.find(query));
  return best;
}

}  // namespace velotrix::detail
