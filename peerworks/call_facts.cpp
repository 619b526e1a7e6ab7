/*
 * Facts sit in one map entry per peer, made by the first note about that peer and erased by
 * Forget. The queries use find, so asking about an unknown peer adds no entry.
 */
#include "call_facts.h"

#include "platform/clock.h"

namespace velotrix::peerworks {

uint64_t CallFacts::NowMs() { return platform::MonotonicMicros() / 1000; }

void CallFacts::NotePeerHeard(uint32_t peerUserId) {
  const uint64_t now = NowMs();
  platform::MutexLock guard(&lock_);
  calls_[peerUserId].lastHeardMs = now;
}

std::optional<uint64_t> CallFacts::PeerLastHeardMs(uint32_t peerUserId) {
  platform::MutexLock guard(&lock_);
  auto it = calls_.find(peerUserId);
  // An entry made by another note has no time yet and also gives nullopt.
  return it != calls_.end() ? it->second.lastHeardMs : std::nullopt;
}

bool CallFacts::NotePeerLost(uint32_t peerUserId) {
  platform::MutexLock guard(&lock_);
  Learned& call = calls_[peerUserId];
  // Test and set share one lock hold, so of two channels reporting together one gets true.
  if (call.isPeerLost) return false;
  call.isPeerLost = true;
  return true;
}

void CallFacts::NoteUdpRelayUnanswered(uint32_t peerUserId) {
  platform::MutexLock guard(&lock_);
  calls_[peerUserId].udpRelayUnanswered = true;
}

bool CallFacts::IsUdpRelayUnanswered(uint32_t peerUserId) {
  platform::MutexLock guard(&lock_);
  auto it = calls_.find(peerUserId);
  return it != calls_.end() && it->second.udpRelayUnanswered;
}

void CallFacts::Forget(uint32_t peerUserId) {
  platform::MutexLock guard(&lock_);
  calls_.erase(peerUserId);
}

}  // namespace velotrix::peerworks
