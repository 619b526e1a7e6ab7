// CacheSensitiveWord: the sensitive words of sys.db (ISensitiveWord), loaded when the cache is
// built and read-only afterwards, so it needs no lock.
#pragma once

#include <string>
#include <vector>

#include "cache/db_links.h"
#include "stowbase/sensitive_word.h"

namespace velotrix {

class CacheSensitiveWord final : public ISensitiveWord {
 public:
  explicit CacheSensitiveWord(SysDBLink sysDb = ProcessSysDB());

  bool FindSensitiveWord(const std::u16string& text, std::u16string& found) override;

 private:
  std::vector<std::u16string> words_;  // table order
};

}  // namespace velotrix
