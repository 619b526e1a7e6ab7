// CTempData: the temporary store behind ITempData. The ticket counter and the map each have their
// own CCritSec, and no operation holds both; any thread may call both operations.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/temp_data.h"

namespace velotrix {

class CTempData : public ITempData {
 public:
  CTempData() = default;
  // Discards every text still stored.
  ~CTempData() override = default;
  CTempData(const CTempData&) = delete;
  CTempData& operator=(const CTempData&) = delete;

  int Put(const std::string& text) override;
  std::string Get(int ticket, bool erase) override;
  void Reserved2() override {}

 private:
  CCritSec counterLock_;
  // The next ticket. Counted unsigned so that it wraps instead of overflowing after 2^31 puts.
  uint32_t nextTicket_ VELOTRIX_GUARDED_BY(counterLock_) = 0;
  CCritSec storeLock_;
  std::map<int, std::string> store_ VELOTRIX_GUARDED_BY(storeLock_);
};

}  // namespace velotrix
