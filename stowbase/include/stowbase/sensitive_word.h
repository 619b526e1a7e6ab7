// ISensitiveWord: the sensitive words of sys.db ("Sensitive_"), as UTF-16, in table order. Loaded
// once; read-only afterwards, so any thread may call it.
#pragma once

#include <string>

namespace velotrix {

class ISensitiveWord {
 public:
  virtual ~ISensitiveWord() = default;

  virtual void Reserved0() {}
  // The first word of the list that occurs in `text` (case-sensitive): `found` := it, true. False,
  // `found` unchanged, when none does. An empty word matches nothing.
  virtual bool FindSensitiveWord(const std::u16string& text, std::u16string& found) = 0;
};

}  // namespace velotrix
