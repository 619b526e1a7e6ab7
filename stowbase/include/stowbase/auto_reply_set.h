// IAutoReplySet: an account's busy auto replies (common.db "BusyReplySet_"). Nothing is kept in
// memory: every call reads or writes the database. Guarded by its own lock; any thread may call it.
#pragma once

#include <vector>

#include "stowbase/settings_records.h"

namespace velotrix {

class IAutoReplySet {
 public:
  virtual ~IAutoReplySet() = default;

  virtual void Reserved0() {}
  // Appends the account's replies; an account without any whose personal busy-auto-reply setting
  // is on gets the language's defaults first.
  virtual void GetAutoReplies(int userId, std::vector<AutoReplyRecord>& replies) = 0;
  // The account's reply in use (defaults written first when it has none); unchanged when the
  // account still has none.
  virtual void GetCurrentAutoReply(int userId, AutoReplyRecord& reply) = 0;
  // The logged-in account's replies become the items.
  virtual void ReplaceAutoReplies(const std::vector<AutoReplyRecord>& replies) = 0;
  // Per item: the rows equal to it are deleted, then the item is inserted.
  virtual void UpdateAutoReplies(const std::vector<AutoReplyRecord>& replies) = 0;
};

}  // namespace velotrix
