// Name order for lists shown to the user: an ICU collator for the user-interface language, case
// ignored, in place of the original platform's locale comparison (CompareStringW with
// NORM_IGNORECASE). Safe from any thread: collators are built once per language and only read.
#pragma once

#include <cstdint>
#include <string_view>

namespace velotrix {

// Windows language identifiers of the user-interface languages.
constexpr uint32_t kLanguageChinese = 2052;  // zh-CN: pinyin order
constexpr uint32_t kLanguageEnglish = 1033;  // en-US

// Negative when `a` sorts before `b`, 0 when the two are equal apart from case, positive after.
// Any other language identifier uses ICU's root order. When ICU cannot build its collator the
// comparison falls back to code-point order with case folded.
// CompareNames(kLanguageEnglish, u"apple", u"Banana") < 0; CompareNames(..., u"ABC", u"abc") == 0.
int CompareNames(uint32_t languageId, std::u16string_view a, std::u16string_view b);
// The same for UTF-8 texts (the caches' names); ill-formed bytes compare as U+FFFD.
int CompareNames(uint32_t languageId, std::string_view a, std::string_view b);

}  // namespace velotrix
