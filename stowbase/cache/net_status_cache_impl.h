// CNetStatusCache: the connection status shown to the user (INetStatusCache), 0 at start. Guarded
// by its own lock.
#pragma once

#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/net_status_cache.h"

namespace velotrix {

class CNetStatusCache final : public INetStatusCache {
 public:
  int GetNetStatus() override;
  void SetNetStatus(const int& status) override;

 private:
  CCritSec lock_;
  int status_ VELOTRIX_GUARDED_BY(lock_) = kNetStatusLoggedOut;
};

}  // namespace velotrix
