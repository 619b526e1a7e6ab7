// The exported entry points of the peer-to-peer library (libpeerworks.so): the channel factories,
// the channel registry and the local media hub (peerworks/local_mcu_mgr.h), and the class CSink
// (peerworks/sink.h). The Switch calls them from its thread; they use the process's caches and
// message bus. A factory registers the channel it makes (IP2PInstanceCache) and gives null,
// registering nothing, when the channel cannot be made.
#pragma once

#include <cstdint>

#include "peerworks/av_channels.h"
#include "peerworks/file_channels.h"
#include "peerworks/local_mcu_mgr.h"
#include "peerworks/p2p_instance_cache.h"
#include "peerworks/sink.h"
#include "platform/export.h"

namespace velotrix {

// Call types.
inline constexpr int CALL_TYPE_VIDEO = 1;  // audio and video
inline constexpr int CALL_TYPE_AUDIO = 2;  // audio only

// File kinds of the file channels.
inline constexpr int16_t P2P_FILE_USER = 1;        // a file the user sends to a peer
inline constexpr int16_t P2P_FILE_IN_MESSAGE = 2;  // a picture carried with a chat message

// The one registry of the process, built on the first call; it lives until the process ends.
VELOTRIX_EXPORT IP2PInstanceCache* GetP2PInstanceCache();

// The outgoing half of a call with the peer, on the process's hub, not started: its run
// information (the two channel ids) is stored as the call's own (ICacheP2P::SetLocalMcuInfo) and
// it is registered for the peer. Null for a call type other than CALL_TYPE_VIDEO and
// CALL_TYPE_AUDIO.
VELOTRIX_EXPORT ILocalAVChannel* CreateLocalAVChannel(uint32_t peerUserId, int callType);
// The incoming half: pulls the peer's two channels; its timer runs from now on. Registered for
// the peer; null for a bad call type or when the hub holds a channel under one of the ids.
VELOTRIX_EXPORT IRemoteAVChannel* CreateRemoteAVChannel(uint32_t videoChannelId,
                                                        uint32_t audioChannelId,
                                                        uint32_t peerUserId, int callType);

// The sending end of a file for the peer, on the process's hub; channel id 0 takes a fresh one.
// Registered under the channel's own id (ILocalFileChannel::GetChannelID).
VELOTRIX_EXPORT ILocalFileChannel* CreateLocalFileChannel(uint32_t peerUserId, uint32_t channelId,
                                                          int16_t fileKind);
// The receiving end of the peer's channel `channelId`; registered under that id.
VELOTRIX_EXPORT IRemoteFileChannel* CreateRemoteFileChannel(uint32_t peerUserId, uint32_t channelId,
                                                            int16_t fileKind);

}  // namespace velotrix
