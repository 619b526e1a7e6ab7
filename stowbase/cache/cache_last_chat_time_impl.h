// CacheLastChatTime: the last-time stamps of user.db (ICacheLastChatTime), read and written
// through the access object. The three reads take no lock (the access object's statements are
// serialised on its connection); SetLastTime holds the cache's lock.
#pragma once

#include <memory>

#include "cache/cache_links.h"
#include "public/crit_sec.h"
#include "stowbase/cache_last_chat_time.h"

namespace velotrix {

class CacheLastChatTime final : public ICacheLastChatTime {
 public:
  // `links` is never null; user.db is asked for at every call.
  explicit CacheLastChatTime(std::shared_ptr<CacheLinks> links);
  ~CacheLastChatTime() override;
  CacheLastChatTime(const CacheLastChatTime&) = delete;
  CacheLastChatTime& operator=(const CacheLastChatTime&) = delete;

  bool GetLastTime1(int* time) override;
  bool GetLastTime2(int* time) override;
  bool GetLastTime(int id, int* time) override;
  void SetLastTime(int id, int time) override;

 private:
  const std::shared_ptr<CacheLinks> links_;  // never null
  CCritSec lock_;                            // serialises SetLastTime
};

}  // namespace velotrix
