// CQuickReplySet: an account's quick replies (IQuickReplySet), straight from and to common.db.
// Every operation runs under the cache's lock; through the access object it may then switch off
// the personal quick-reply setting, whose cache never calls back.
#pragma once

#include <vector>

#include "cache/db_links.h"
#include "public/crit_sec.h"
#include "stowbase/quick_reply_set.h"

namespace velotrix {

class CQuickReplySet final : public IQuickReplySet {
 public:
  explicit CQuickReplySet(CommonDBLink commonDb = ProcessCommonDB());

  void GetQuickReplies(int userId, std::vector<QuickReplyRecord>& replies) override;
  void ReplaceQuickReplies(const std::vector<QuickReplyRecord>& replies) override;
  void UpdateQuickReplies(const std::vector<QuickReplyRecord>& replies) override;

 private:
  const CommonDBLink commonDb_;
  CCritSec lock_;  // serialises the operations; guards no member
};

}  // namespace velotrix
