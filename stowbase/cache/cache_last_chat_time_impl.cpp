/*
 * Passes last-time stamps between callers and user.db and keeps no copy of them. The access object
 * is fetched anew in each call and held until the call ends, so a missing user.db makes a read
 * return false and a write do nothing.
 */
#include "cache/cache_last_chat_time_impl.h"

#include "db/user_db_access.h"

namespace velotrix {

CacheLastChatTime::CacheLastChatTime(std::shared_ptr<CacheLinks> links)
    : links_(std::move(links)) {}

CacheLastChatTime::~CacheLastChatTime() = default;

bool CacheLastChatTime::GetLastTime1(int* time) {
  const std::shared_ptr<CUserDBAccess> db = links_->UserDb();
  // Read into a local first, so the caller's value stays untouched on failure. A null time is
  // allowed and leaves only the success result.
  int32_t value = 0;
  if (db == nullptr || !db->EnsureLastTimeRow1(value)) return false;
  if (time != nullptr) *time = value;
  return true;
}

bool CacheLastChatTime::GetLastTime2(int* time) {
  const std::shared_ptr<CUserDBAccess> db = links_->UserDb();
  int32_t value = 0;
  if (db == nullptr || !db->EnsureLastTimeRow2(value)) return false;
  if (time != nullptr) *time = value;
  return true;
}

bool CacheLastChatTime::GetLastTime(int id, int* time) {
  const std::shared_ptr<CUserDBAccess> db = links_->UserDb();
  int32_t value = 0;
  if (db == nullptr || !db->GetLastTime(id, value)) return false;
  if (time != nullptr) *time = value;
  return true;
}

void CacheLastChatTime::SetLastTime(int id, int time) {
  CAutoLock lock(&lock_);
  // A failed write is absorbed: the server sends again what the stamp does not cover.
  if (const std::shared_ptr<CUserDBAccess> db = links_->UserDb()) db->SetLastTime(id, time);
}

}  // namespace velotrix
