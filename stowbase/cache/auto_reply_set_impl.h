// CAutoReplySet: an account's busy auto replies (IAutoReplySet), straight from and to common.db.
// Every operation runs under the cache's lock; through the access object it may then ask the
// personal settings cache, which never calls back.
#pragma once

#include <vector>

#include "cache/db_links.h"
#include "public/crit_sec.h"
#include "stowbase/auto_reply_set.h"

namespace velotrix {

class CAutoReplySet final : public IAutoReplySet {
 public:
  explicit CAutoReplySet(CommonDBLink commonDb = ProcessCommonDB());

  void GetAutoReplies(int userId, std::vector<AutoReplyRecord>& replies) override;
  void GetCurrentAutoReply(int userId, AutoReplyRecord& reply) override;
  void ReplaceAutoReplies(const std::vector<AutoReplyRecord>& replies) override;
  void UpdateAutoReplies(const std::vector<AutoReplyRecord>& replies) override;

 private:
  const CommonDBLink commonDb_;
  CCritSec lock_;  // serialises the operations; guards no member
};

}  // namespace velotrix
