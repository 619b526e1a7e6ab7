// What the five history archive objects share: their own lock and the way to Record.db. Each
// operation takes the lock and runs on the archive that the link gives (the link opens Record.db
// when the root has closed it). Record.db's access object serialises the statements of the five.
// The archive calls return nothing, so a failed archive is posted to the user interface.
#pragma once

#include <utility>

#include "cache/db_links.h"
#include "public/bus_codes.h"
#include "public/crit_sec.h"
#include "stowbase/message_pump.h"

namespace velotrix::detail {

class ArchiveAccess {
 public:
  // `bus` may be null: failures then go unreported.
  ArchiveAccess(RecordDBLink db, IMessagePump* bus) : db_(std::move(db)), bus_(bus) {}
  ArchiveAccess(const ArchiveAccess&) = delete;
  ArchiveAccess& operator=(const ArchiveAccess&) = delete;

  // Runs `body(CRecordDBAccess&)` under the object's lock.
  template <typename Fn>
  void Run(Fn&& body) {
    CAutoLock lock(&lock_);
    std::forward<Fn>(body)(*db_());
  }
  // Runs the archive write `body(CRecordDBAccess&) -> bool` under the lock; false is posted as
  // UICODE_WRITE_FAILED once the lock is released.
  template <typename Fn>
  void Archive(Fn&& body) {
    bool stored = false;
    {
      CAutoLock lock(&lock_);
      stored = std::forward<Fn>(body)(*db_());
    }
    if (!stored && bus_ != nullptr) bus_->PostToUI(UICODE_WRITE_FAILED, "Record.db");
  }

 private:
  const RecordDBLink db_;    // never returns null
  IMessagePump* const bus_;  // borrowed; outlives the object, or null
  CCritSec lock_;            // serialises this object's calls; guards no data
};

}  // namespace velotrix::detail
