// CP2PInstanceCache: the one implementation of IP2PInstanceCache (peerworks/p2p_instance_cache.h).
// Five maps, each under its own lock, held for every operation including the release of a
// removed file channel; a call channel is taken out under the lock and released after it.
#pragma once

#include <map>
#include <mutex>

#include "peerworks/p2p_instance_cache.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"

namespace velotrix {

// Keeps a registry of live channels so that code holding only a peer number, a channel id or a
// window handle can reach the channel object. Calls and files are kept apart, and so are the local
// and remote sides. Entries are raw pointers, and a lock covers the lookup but not what the caller
// does with the result afterwards.
class CP2PInstanceCache final : public IP2PInstanceCache {
 public:
  CP2PInstanceCache() = default;
  // Destroying the maps releases no channel still in them, so channels must be removed while the
  // cache is alive.
  ~CP2PInstanceCache() override = default;

  void AddLocalAVChannel(uint32_t peer, ILocalAVChannel* channel) override;
  ILocalAVChannel* FindLocalAVChannel(uint32_t peer) override;
  void RemoveLocalAVChannel(uint32_t peer) override;
  void AddRemoteAVChannel(uint32_t peer, IRemoteAVChannel* channel) override;
  IRemoteAVChannel* FindRemoteAVChannel(uint32_t peer) override;
  void RemoveRemoteAVChannel(uint32_t peer) override;
  void AddLocalFileChannel(uint32_t peer, uint32_t channelId, ILocalFileChannel* channel) override;
  ILocalFileChannel* FindLocalFileChannel(uint32_t peer, uint32_t channelId) override;
  int CountLocalFileChannels(uint32_t peer) override;
  // The ids come back by value, so a caller can walk them and remove channels meanwhile, but the
  // list may already be out of date.
  std::vector<uint32_t> LocalFileChannelIds(uint32_t peer) override;
  void RemoveLocalFileChannel(uint32_t peer, uint32_t channelId) override;
  void RemoveLocalFileChannels(uint32_t peer) override;
  void AddRemoteFileChannel(uint32_t peer, uint32_t channelId,
                            IRemoteFileChannel* channel) override;
  IRemoteFileChannel* FindRemoteFileChannel(uint32_t peer, uint32_t channelId) override;
  int CountRemoteFileChannels(uint32_t peer) override;
  std::vector<uint32_t> RemoteFileChannelIds(uint32_t peer) override;
  std::vector<uint32_t> FileChannelPeers() override;
  void RemoveRemoteFileChannel(uint32_t peer, uint32_t channelId) override;
  void RemoveRemoteFileChannels(uint32_t peer) override;
  void AddVideoWindow(WindowHandle window, IRemoteAVChannel* channel) override;
  IRemoteAVChannel* FindVideoWindow(WindowHandle window) override;
  void RemoveVideoWindow(WindowHandle window) override;

 private:
  CCritSec localAVLock_;
  // One entry per peer, so a peer has at most one local call channel here at a time.
  std::map<uint32_t, ILocalAVChannel*> localAV_ VELOTRIX_GUARDED_BY(localAVLock_);
  CCritSec remoteAVLock_;
  std::map<uint32_t, IRemoteAVChannel*> remoteAV_ VELOTRIX_GUARDED_BY(remoteAVLock_);
  CCritSec localFileLock_;
  // Keyed by peer, then channel id: 0x81 and 0x82 of peer 88 share one inner map, and another peer
  // may use the same ids.
  std::map<uint32_t, std::map<uint32_t, ILocalFileChannel*>> localFile_
      VELOTRIX_GUARDED_BY(localFileLock_);
  CCritSec remoteFileLock_;
  std::map<uint32_t, std::map<uint32_t, IRemoteFileChannel*>> remoteFile_
      VELOTRIX_GUARDED_BY(remoteFileLock_);
  CCritSec windowLock_;
  // Has a lock apart from remoteAVLock_, so no single lock covers a channel listed both here and
  // in remoteAV_.
  std::map<WindowHandle, IRemoteAVChannel*> windows_ VELOTRIX_GUARDED_BY(windowLock_);
};

}  // namespace velotrix
