// IQuickReplySet: an account's quick replies (common.db "QuickReplySet_"). Nothing is kept in
// memory. Guarded by its own lock; any thread may call it.
#pragma once

#include <vector>

#include "stowbase/settings_records.h"

namespace velotrix {

class IQuickReplySet {
 public:
  virtual ~IQuickReplySet() = default;

  virtual void Reserved0() {}
  // Appends the account's replies in index order. An account without any whose personal
  // quick-reply setting is on gets the language's defaults, and the setting is switched off, so
  // the defaults come once per account.
  virtual void GetQuickReplies(int userId, std::vector<QuickReplyRecord>& replies) = 0;
  // The logged-in account's replies become the items.
  virtual void ReplaceQuickReplies(const std::vector<QuickReplyRecord>& replies) = 0;
  // Per item: the rows equal to it are deleted, then the item is inserted.
  virtual void UpdateQuickReplies(const std::vector<QuickReplyRecord>& replies) = 0;
};

}  // namespace velotrix
