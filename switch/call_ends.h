// The Switch's side of a call's ends: the one check that tells whether an end is the call's first
// (the peer-to-peer blackboard's EndCall, which the receive thread's reading of the peer's ends
// shares), and the user's own hang-up, which the user interface's request and the Switch's own ends
// (a stall, the peer gone offline) share once the check let them through. Dispatch thread only.
#pragma once

#include <cstdint>
#include <string>

#include "stowbase/cache_p2p.h"

namespace velotrix {

class SwitchContext;

namespace detail {

// ICacheP2P::EndCall for the call with `peerId`; UnfollowedCallEnd when the root has no
// blackboard (every end then counts, as no call is followed).
CallEndResult EndOpenCall(SwitchContext& context, uint32_t peerId, CallEndKind kind);
// The user's hang-up of the call with `peerId`, whose check `ended` passed: the server and the
// peer are told, the call is recorded as `ended` says, its channels and video windows go and the
// contact steps run. `peerText` is the id as the request carried it.
void HangUpAsUser(SwitchContext& context, uint32_t peerId, bool isVideo,
                  const std::string& peerText, const CallEndResult& ended);
// The call's channels with `peerId` go without a word to anyone.
void DropCallChannels(SwitchContext& context, uint32_t peerId);

}  // namespace detail
}  // namespace velotrix
