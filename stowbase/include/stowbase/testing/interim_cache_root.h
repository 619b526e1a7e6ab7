// InterimCacheRoot: the cache root GetCacheDataInstance hands out in the bus's tests, which link
// the entry points without the caches. It has no sub-caches (their getters return null, so the
// writer threads drop what they pop) but runs the four writer threads as the real root does. Safe
// from any thread, as DBWriterThreads is. Needs the library's private headers: for stowbase's own
// tests.
#pragma once

#include "bus/db_writer_threads.h"
#include "stowbase/cache_data.h"
#include "stowbase/testing/null_cache_data.h"

namespace velotrix {

class InterimCacheRoot final : public NullCacheData {
 public:
  explicit InterimCacheRoot(const DBWriterLinks& links) : writerThreads_(links) {}

  // Both stop the writer threads (each drains its queue first) when they were started; there is
  // nothing else to release.
  void ReleaseAll() override { writerThreads_.Stop(); }
  void ReleaseLogOut() override { writerThreads_.Stop(); }
  int StartDBThreads() override { return writerThreads_.Start(); }
  void CloseAllDBs() override {}

  ICacheFriend* GetCacheFriend() override { return nullptr; }
  ICacheMyGroup* GetCacheMyGroup() override { return nullptr; }
  IBulletinMsg* GetBulletinMsg() override { return nullptr; }
  IChatRecord* GetChatRecord() override { return nullptr; }
  ICacheMyGroupMsg* GetCacheMyGroupMsg() override { return nullptr; }

  bool AreDBThreadsStarted() { return writerThreads_.IsStarted(); }

 private:
  DBWriterThreads writerThreads_;
};

}  // namespace velotrix
