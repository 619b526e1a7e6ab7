/*
 * Passes each call of the interface, arguments unchanged, to the free function of the same name in
 * namespace velotrix and hands back the pointer it returns as it is, null included.
 */
#include "library_peerworks.h"

namespace velotrix {

// The leading ::velotrix:: is needed: inside the member the bare name finds the member itself,
// which would call itself without end.
ILocalMcuMgr* LibraryPeerworks::GetLocalMcuMgr() { return ::velotrix::GetLocalMcuMgr(); }

IP2PInstanceCache* LibraryPeerworks::GetP2PInstanceCache() {
  return ::velotrix::GetP2PInstanceCache();
}

ILocalAVChannel* LibraryPeerworks::CreateLocalAVChannel(uint32_t peerId, int callType) {
  return ::velotrix::CreateLocalAVChannel(peerId, callType);
}

// Both channel ids are uint32_t, so the compiler accepts them swapped: video goes first.
IRemoteAVChannel* LibraryPeerworks::CreateRemoteAVChannel(uint32_t videoChannelId,
                                                          uint32_t audioChannelId, uint32_t peerId,
                                                          int callType) {
  return ::velotrix::CreateRemoteAVChannel(videoChannelId, audioChannelId, peerId, callType);
}

ILocalFileChannel* LibraryPeerworks::CreateLocalFileChannel(uint32_t peerId, uint32_t channelId,
                                                            int16_t fileKind) {
  return ::velotrix::CreateLocalFileChannel(peerId, channelId, fileKind);
}

IRemoteFileChannel* LibraryPeerworks::CreateRemoteFileChannel(uint32_t peerId, uint32_t channelId,
                                                              int16_t fileKind) {
  return ::velotrix::CreateRemoteFileChannel(peerId, channelId, fileKind);
}

}  // namespace velotrix
