// What the five history archive objects share: their own lock and the way to Record.db. Each
// operation takes the lock and runs on the archive that the link gives (the link opens Record.db
// when the root has closed it). Record.db's access object serialises the statements of the five.
#pragma once

#include <utility>

#include "cache/history_db_links.h"
#include "public/crit_sec.h"

namespace velotrix::detail {

class ArchiveAccess {
 public:
  explicit ArchiveAccess(RecordDBLink db) : db_(std::move(db)) {}
  ArchiveAccess(const ArchiveAccess&) = delete;
  ArchiveAccess& operator=(const ArchiveAccess&) = delete;

  // Runs `body(CRecordDBAccess&)` under the object's lock.
  template <typename Fn>
  void Run(Fn&& body) {
    CAutoLock lock(&lock_);
    std::forward<Fn>(body)(*db_());
  }

 private:
  const RecordDBLink db_;  // never returns null
  CCritSec lock_;          // serialises this object's calls; guards no data
};

}  // namespace velotrix::detail
