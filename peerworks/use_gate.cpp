#include "use_gate.h"

namespace velotrix::peerworks {

bool UseGate::Enter() {
  platform::MutexLock guard(&lock_);
  if (hasEnded_) return false;
  ++uses_;
  return true;
}

void UseGate::Leave() {
  platform::MutexLock guard(&lock_);
  // Told under the lock: an End that sees the last use leave may free the gate as it returns.
  if (--uses_ == 0) left_.notify_all();
}

void UseGate::End() {
  platform::MutexLock guard(&lock_);
  hasEnded_ = true;
  ++endsWaiting_;
  guard.Wait(left_, [this]() VELOTRIX_REQUIRES(lock_) { return uses_ == 0; });
  --endsWaiting_;
}

bool UseGate::HasEnded() {
  platform::MutexLock guard(&lock_);
  return hasEnded_;
}

int UseGate::UsesUnderWay() {
  platform::MutexLock guard(&lock_);
  return uses_;
}

int UseGate::EndsWaiting() {
  platform::MutexLock guard(&lock_);
  return endsWaiting_;
}

}  // namespace velotrix::peerworks
