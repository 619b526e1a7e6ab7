// PeerworksAccess: how the Switch reaches the entry points of Peerworks (the channel factories, the
// local media hub and the channel registry). The process's access calls the library's exports;
// tests use a recording stand-in (switch/testing/recording_peerworks.h). The Switch calls it
// from its dispatch thread only, and from ISwitch::Release after that thread ended.
#pragma once

#include <cstdint>

#include "peerworks/peerworks.h"

namespace velotrix {

class PeerworksAccess {
 public:
  virtual ~PeerworksAccess() = default;

  // Each as the export of the same name (peerworks/peerworks.h): GetLocalMcuMgr builds the hub on
  // its first call and returns null when that fails; the factories return null, registering
  // nothing, when no channel can be made.
  virtual ILocalMcuMgr* GetLocalMcuMgr() = 0;
  virtual IP2PInstanceCache* GetP2PInstanceCache() = 0;
  // `callType`: CALL_TYPE_VIDEO or CALL_TYPE_AUDIO; `fileKind`: P2P_FILE_USER or
  // P2P_FILE_IN_MESSAGE.
  virtual ILocalAVChannel* CreateLocalAVChannel(uint32_t peerId, int callType) = 0;
  virtual IRemoteAVChannel* CreateRemoteAVChannel(uint32_t videoChannelId, uint32_t audioChannelId,
                                                  uint32_t peerId, int callType) = 0;
  virtual ILocalFileChannel* CreateLocalFileChannel(uint32_t peerId, uint32_t channelId,
                                                    int16_t fileKind) = 0;
  virtual IRemoteFileChannel* CreateRemoteFileChannel(uint32_t peerId, uint32_t channelId,
                                                      int16_t fileKind) = 0;
};

}  // namespace velotrix
