// CallFacts: what the channels of a call with one peer learn together, per peer, kept until the
// call's end forgets it: when the peer was last heard on any of the call's routes, whether the
// peer was reported lost, and whether one of the call's UDP relay connections went unanswered. The
// hub owns one for its calls.
//
// Threads: any. lock_ is a leaf lock: nothing is called while it is held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace velotrix::peerworks {

class CallFacts {
 public:
  // The clock of the facts: milliseconds of the 64-bit monotonic clock, which never wraps, so
  // two readings compare as they are.
  static uint64_t NowMs();

  // The peer brought something on one of the call's routes: media, its hub's answer, its
  // receiver's start or pause passed on by a relay, or its receiver reaching our sink.
  void NotePeerHeard(uint32_t peerUserId);
  // When the peer was last heard (NowMs); nothing before that, or after Forget.
  std::optional<uint64_t> PeerLastHeardMs(uint32_t peerUserId);
  // One of the call's channels found the peer silent past the call's limit: true the first time
  // for the call (until Forget), so that its other channel does not report it again.
  bool NotePeerLost(uint32_t peerUserId);
  // A call channel's UDP relay connection went unanswered: the call's other channels, and its
  // later connections, take TCP at once, so that the call waits for the unanswered UDP once.
  void NoteUdpRelayUnanswered(uint32_t peerUserId);
  bool IsUdpRelayUnanswered(uint32_t peerUserId);
  // The call with the peer ended: the next one learns afresh.
  void Forget(uint32_t peerUserId);

 private:
  struct Learned {
    std::optional<uint64_t> lastHeardMs;  // NowMs
    bool udpRelayUnanswered = false;
    bool isPeerLost = false;  // reported by one of the call's channels
  };

  platform::Mutex lock_;
  std::map<uint32_t, Learned> calls_ VELOTRIX_GUARDED_BY(lock_);  // by peer
};

}  // namespace velotrix::peerworks
