/*
 * Each call goes to common.db under the lock and keeps nothing in memory. The two writing calls
 * drop the result of the database, so a caller learns of a failed write only by reading again.
 */
#include "cache/quick_reply_set_impl.h"

#include <cstdint>
#include <map>
#include <utility>

namespace velotrix {

CQuickReplySet::CQuickReplySet(CommonDBLink commonDb) : commonDb_(std::move(commonDb)) {}

// Appends in ascending order of index, as the map sorts by it. Entries already in `replies` stay,
// and a failed load adds nothing.
void CQuickReplySet::GetQuickReplies(int userId, std::vector<QuickReplyRecord>& replies) {
  CAutoLock guard(&lock_);
  std::map<int32_t, QuickReplyRecord> byIndex;
  if (!commonDb_()->LoadQuickReplies(userId, byIndex)) return;
  for (auto& [index, reply] : byIndex) replies.push_back(std::move(reply));
}

void CQuickReplySet::ReplaceQuickReplies(const std::vector<QuickReplyRecord>& replies) {
  CAutoLock guard(&lock_);
  (void)commonDb_()->ReplaceQuickReplies(replies);
}

void CQuickReplySet::UpdateQuickReplies(const std::vector<QuickReplyRecord>& replies) {
  CAutoLock guard(&lock_);
  (void)commonDb_()->UpdateQuickReplies(replies);
}

}  // namespace velotrix
