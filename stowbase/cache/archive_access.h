// What the five history archive objects share: their own lock and the way to Record.db. Each
// operation takes the lock and runs on the archive that the link gives (the link opens Record.db
// when the root has closed it). Record.db's access object serialises the statements of the five.
// The archive calls return nothing, so a failed archive is posted to the user interface.
#pragma once

#include <functional>
#include <utility>

#include "cache/db_links.h"
#include "public/bus_codes.h"
#include "public/crit_sec.h"
#include "stowbase/message_pump.h"

namespace velotrix {

// The bus a failure is posted to, looked up at each failure (null: none); empty: none at all.
using BusLink = std::function<IMessagePump*()>;

namespace detail {

class ArchiveAccess {
 public:
  ArchiveAccess(RecordDBLink db, BusLink bus) : db_(std::move(db)), bus_(std::move(bus)) {}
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
    if (stored || !bus_) return;
    if (IMessagePump* bus = bus_()) bus->PostToUI(UICODE_WRITE_FAILED, "Record.db");
  }

 private:
  const RecordDBLink db_;  // never returns null
  const BusLink bus_;
  CCritSec lock_;  // serialises this object's calls; guards no data
};

}  // namespace detail
}  // namespace velotrix
