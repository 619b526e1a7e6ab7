// The name search shared by the contact cache and the my-group cache: names are normalised once
// (UTF-16, lower case, no spaces) into an index, and a query is scored by the earliest position
// at which it occurs in any of an entry's keys. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velotrix::detail {

// `utf8` as UTF-16, lower-cased (simple case mapping), without U+0020 and U+3000 (ideographic
// space). NormaliseSearchText("Ab C\xE3\x80\x80x") -> u"abcx".
std::u16string NormaliseSearchText(std::string_view utf8);

// `utf8` without U+0020 and U+3000, still UTF-8.
std::string StripSpaces(std::string_view utf8);

// Value of MatchScore when the query occurs in no key.
inline constexpr size_t kNoMatch = std::u16string::npos;

// The smallest position (in UTF-16 units) of the first occurrence of `query` in each of `keys`;
// kNoMatch when it occurs in none. MatchScore(u"bc", {u"xabc", u"bcd"}) -> 0.
size_t MatchScore(const std::u16string& query, const std::vector<std::u16string>& keys);

}  // namespace velotrix::detail
