#include "call_facts.h"

#include "platform/clock.h"

namespace velotrix::peerworks {

void CallFacts::NotePeerHeard(uint32_t peerUserId) {
  uint32_t now = platform::MultimediaTimeMs();
  if (now == 0) now = 1;  // 0 means never
  platform::MutexLock guard(&lock_);
  calls_[peerUserId].lastHeardMs = now;
}

uint32_t CallFacts::PeerLastHeardMs(uint32_t peerUserId) {
  platform::MutexLock guard(&lock_);
  auto it = calls_.find(peerUserId);
  return it != calls_.end() ? it->second.lastHeardMs : 0;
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
