#include "cache/cache_sensitive_word.h"

namespace velotrix {

CacheSensitiveWord::CacheSensitiveWord(SysDBLink sysDb) {
  (void)sysDb()->LoadSensitiveWords(words_);
}

bool CacheSensitiveWord::FindSensitiveWord(const std::u16string& text, std::u16string& found) {
  for (const std::u16string& word : words_) {
    // An empty word occurs in every text; it would block every message.
    if (!word.empty() && text.find(word) != std::u16string::npos) {
      found = word;
      return true;
    }
  }
  return false;
}

}  // namespace velotrix
