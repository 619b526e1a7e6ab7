// IP2PInstanceCache: the registry where the Switch finds a live channel again by peer and channel
// id. Five registries, each under its own lock: local and remote call channels by peer, local and
// remote file channels by peer and channel id, video windows. A channel removed from registries 1
// to 4 is released once: a file channel while that registry's lock is held, a call channel once
// it is out of the registry and the lock is dropped (its release waits for a call of another
// thread under way, peerworks/av_channels.h); the video-window registry releases nothing. Any
// thread may call it; a file channel's Release must not call back into its registry.
#pragma once

#include <cstdint>
#include <vector>

#include "peerworks/av_channels.h"

namespace velotrix {

class ILocalFileChannel;
class IRemoteFileChannel;

class IP2PInstanceCache {
 public:
  // Sets the peer's entry (an entry there already is replaced without being released).
  virtual void AddLocalAVChannel(uint32_t peer, ILocalAVChannel* channel) = 0;
  // The channel, or null.
  virtual ILocalAVChannel* FindLocalAVChannel(uint32_t peer) = 0;
  // Releases the peer's channel when there is one and forgets it.
  virtual void RemoveLocalAVChannel(uint32_t peer) = 0;
  virtual void AddRemoteAVChannel(uint32_t peer, IRemoteAVChannel* channel) = 0;
  virtual IRemoteAVChannel* FindRemoteAVChannel(uint32_t peer) = 0;
  virtual void RemoveRemoteAVChannel(uint32_t peer) = 0;
  virtual void AddLocalFileChannel(uint32_t peer, uint32_t channelId,
                                   ILocalFileChannel* channel) = 0;
  virtual ILocalFileChannel* FindLocalFileChannel(uint32_t peer, uint32_t channelId) = 0;
  virtual int CountLocalFileChannels(uint32_t peer) = 0;
  // Releases that channel and forgets it; the peer's other channels stay.
  virtual void RemoveLocalFileChannel(uint32_t peer, uint32_t channelId) = 0;
  // Releases each of the peer's channels once and forgets the peer.
  virtual void RemoveLocalFileChannels(uint32_t peer) = 0;
  virtual void AddRemoteFileChannel(uint32_t peer, uint32_t channelId,
                                    IRemoteFileChannel* channel) = 0;
  virtual IRemoteFileChannel* FindRemoteFileChannel(uint32_t peer, uint32_t channelId) = 0;
  virtual int CountRemoteFileChannels(uint32_t peer) = 0;
  virtual void RemoveRemoteFileChannel(uint32_t peer, uint32_t channelId) = 0;
  virtual void RemoveRemoteFileChannels(uint32_t peer) = 0;
  virtual void AddVideoWindow(WindowHandle window, IRemoteAVChannel* channel) = 0;
  virtual IRemoteAVChannel* FindVideoWindow(WindowHandle window) = 0;
  // Forgets the window; releases nothing.
  virtual void RemoveVideoWindow(WindowHandle window) = 0;
  // Ours, after the operations above: the ids of the peer's channels, in increasing order.
  virtual std::vector<uint32_t> LocalFileChannelIds(uint32_t peer) = 0;
  virtual std::vector<uint32_t> RemoteFileChannelIds(uint32_t peer) = 0;
  // The peers that have a local or a remote file channel, in increasing order, each once.
  virtual std::vector<uint32_t> FileChannelPeers() = 0;

 protected:
  virtual ~IP2PInstanceCache() = default;
};

}  // namespace velotrix
