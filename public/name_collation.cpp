/*
 * Compares two names for sorting by the rules of a language, ignoring case, for UTF-16 and UTF-8
 * text alike. Both overloads ask a per-language ICU collator first and fall back to a case-folded
 * comparison by code point when there is no collator or it reports an error. The collators sit in
 * one shared map that is touched under its lock, while the comparison itself runs after the lock
 * is released.
 */
#include "public/name_collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <string>

#include "platform/mutex.h"

namespace velotrix {
namespace {

// Built once per language and never freed: callers may compare while the process exits.
platform::Mutex collatorsLock;
std::map<uint32_t, const icu::Collator*>* collators VELOTRIX_GUARDED_BY(collatorsLock) = nullptr;

// A language other than the two tested here keeps the root locale, so an unknown id still gets a
// collator.
const icu::Collator* MakeCollator(uint32_t languageId) {
  icu::Locale locale = icu::Locale::getRoot();
  if (languageId == kLanguageChinese) locale = icu::Locale("zh", "CN");
  if (languageId == kLanguageEnglish) locale = icu::Locale("en", "US");
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || collator == nullptr) return nullptr;
  // Secondary strength: letters and accents count, case does not.
  collator->setStrength(icu::Collator::SECONDARY);
  return collator.release();
}

// The collator of the language; null when ICU cannot build one.
const icu::Collator* CollatorFor(uint32_t languageId) {
  platform::MutexLock lock(&collatorsLock);
  if (collators == nullptr) collators = new std::map<uint32_t, const icu::Collator*>();
  auto it = collators->find(languageId);
  // A null result is stored too, so a language whose collator failed is not tried again and goes
  // straight to the fallback.
  if (it == collators->end()) it = collators->emplace(languageId, MakeCollator(languageId)).first;
  return it->second;
}

// ICU takes 32-bit lengths and reads -1 as "zero-terminated", so a longer size is capped, not
// cast.
int32_t IcuLength(size_t size) { return static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)); }

int Sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

int CompareNames(uint32_t languageId, std::u16string_view a, std::u16string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  if (const icu::Collator* collator = CollatorFor(languageId)) {
    const UCollationResult result =
        collator->compare(a.data(), IcuLength(a.size()), b.data(), IcuLength(b.size()), status);
    if (U_SUCCESS(status)) return static_cast<int>(result);
  }
  // ICU calls return at once when the status already holds a failure, so the collator's error must
  // be cleared first.
  status = U_ZERO_ERROR;
  return Sign(u_strCaseCompare(a.data(), IcuLength(a.size()), b.data(), IcuLength(b.size()),
                               U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER, &status));
}

int CompareNames(uint32_t languageId, std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  if (const icu::Collator* collator = CollatorFor(languageId)) {
    const UCollationResult result =
        collator->compareUTF8(icu::StringPiece(a.data(), IcuLength(a.size())),
                              icu::StringPiece(b.data(), IcuLength(b.size())), status);
    if (U_SUCCESS(status)) return static_cast<int>(result);
  }
  // Ill-formed bytes become U+FFFD here, so the fallback has an order for them as well.
  const icu::UnicodeString wideA =
      icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), IcuLength(a.size())));
  const icu::UnicodeString wideB =
      icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), IcuLength(b.size())));
  return Sign(wideA.caseCompare(wideB, U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER));
}

}  // namespace velotrix
