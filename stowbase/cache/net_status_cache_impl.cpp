/*
 * Reads return a copy and writes replace the value under one lock, so the last write wins.
 */
#include "cache/net_status_cache_impl.h"

namespace velotrix {

int CNetStatusCache::GetNetStatus() {
  CAutoLock guard(&lock_);
  return status_;
}

void CNetStatusCache::SetNetStatus(const int& status) {
  CAutoLock guard(&lock_);
  status_ = status;
}

}  // namespace velotrix
