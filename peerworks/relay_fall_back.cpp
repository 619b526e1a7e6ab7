/*
 * Decides, from the facts passed in and with no state of its own, which transport a relay
 * connection takes and whether a held one stays, is remade or is replaced.
 */
#include "relay_fall_back.h"

#include "peerworks/wire/datagram.h"

namespace velotrix::peerworks {

bool IsCallMedia(int mediaType) {
  return mediaType == P2P_MEDIA_AUDIO || mediaType == P2P_MEDIA_VIDEO;
}

bool RelayUsesTcp(const RelayTransportFacts& facts) {
  if (facts.isTcpTurn || facts.proxyType != 0) return true;
  return IsCallMedia(facts.mediaType) && facts.callUdpUnanswered;
}

RelayCheck CheckRelayConnection(const RelayConnectionFacts& facts) {
  const bool isUnansweredCallUdp =
      IsCallMedia(facts.mediaType) && facts.isUdpRelay && !facts.isAnswered;
  // Tested first: a failed connection falls back even when the call already knows.
  if (facts.hasFailed) return {RelayStep::kFallBack, isUnansweredCallUdp};
  if (isUnansweredCallUdp && facts.callUdpUnanswered) return {RelayStep::kSameRelay, false};
  return {RelayStep::kKeep, false};
}

}  // namespace velotrix::peerworks
