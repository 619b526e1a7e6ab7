/*
 * Passes each auto reply operation on to common.db's access object, fetched from the link anew for
 * every call, with the lock keeping calls one at a time; the access object's results are dropped,
 * so a caller learns nothing of how a call went.
 */
#include "cache/auto_reply_set_impl.h"

#include <utility>

namespace velotrix {

CAutoReplySet::CAutoReplySet(CommonDBLink commonDb) : commonDb_(std::move(commonDb)) {}

void CAutoReplySet::GetAutoReplies(int userId, std::vector<AutoReplyRecord>& replies) {
  CAutoLock guard(&lock_);
  (void)commonDb_()->LoadAutoReplies(userId, replies);
}

void CAutoReplySet::GetCurrentAutoReply(int userId, AutoReplyRecord& reply) {
  CAutoLock guard(&lock_);
  (void)commonDb_()->GetCurrentAutoReply(userId, reply);
}

void CAutoReplySet::ReplaceAutoReplies(const std::vector<AutoReplyRecord>& replies) {
  CAutoLock guard(&lock_);
  (void)commonDb_()->ReplaceAutoReplies(replies);
}

void CAutoReplySet::UpdateAutoReplies(const std::vector<AutoReplyRecord>& replies) {
  CAutoLock guard(&lock_);
  (void)commonDb_()->UpdateAutoReplies(replies);
}

}  // namespace velotrix
