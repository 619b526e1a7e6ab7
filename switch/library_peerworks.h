// LibraryPeerworks: the Switch's access to the peer-to-peer library itself: each call goes to the
// export of the same name of libpeerworks.so. Stateless; safe from any thread.
#pragma once

#include "peerworks_access.h"

namespace velotrix {

class LibraryPeerworks final : public PeerworksAccess {
 public:
  ILocalMcuMgr* GetLocalMcuMgr() override;
  IP2PInstanceCache* GetP2PInstanceCache() override;
  ILocalAVChannel* CreateLocalAVChannel(uint32_t peerId, int callType) override;
  IRemoteAVChannel* CreateRemoteAVChannel(uint32_t videoChannelId, uint32_t audioChannelId,
                                          uint32_t peerId, int callType) override;
  ILocalFileChannel* CreateLocalFileChannel(uint32_t peerId, uint32_t channelId,
                                            int16_t fileKind) override;
  IRemoteFileChannel* CreateRemoteFileChannel(uint32_t peerId, uint32_t channelId,
                                              int16_t fileKind) override;
};

}  // namespace velotrix
