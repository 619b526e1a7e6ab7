/*
 * Keeps raw channel pointers in per-kind registries, each map with a lock of its own, so that work
 * on one kind does not hold up another. Audio/video channels are found by peer, file channels by
 * peer and then channel id, and a separate map leads from a window to its remote audio/video
 * channel. Lookups answer null for an unknown key. Removing a channel takes its entry out first
 * and then calls Release on it, so a second removal finds nothing; the window map only drops its
 * entry. The templates at the top take no lock themselves and rely on the calling method to hold
 * the one of the map passed in.
 */
#include "instance_cache.h"

#include <set>

#include "peerworks/file_channels.h"

namespace velotrix {
namespace {

// Uses find on a const map because operator[] would insert an entry for an unknown key. A stored
// null and a missing key give the same answer.
template <typename Map>
typename Map::mapped_type FindIn(const Map& map, const typename Map::key_type& key) {
  auto it = map.find(key);
  return it != map.end() ? it->second : nullptr;
}

// The channel under (peer, channelId) of a per-peer map, or null.
template <typename Channel>
Channel* FindFile(const std::map<uint32_t, std::map<uint32_t, Channel*>>& map, uint32_t peer,
                  uint32_t channelId) {
  auto it = map.find(peer);
  if (it == map.end()) return nullptr;
  return FindIn(it->second, channelId);
}

// Counts entries, so a channel stored as null counts too; an unknown peer gives 0.
template <typename Channel>
int CountFiles(const std::map<uint32_t, std::map<uint32_t, Channel*>>& map, uint32_t peer) {
  auto it = map.find(peer);
  return it != map.end() ? static_cast<int>(it->second.size()) : 0;
}

// The ids come out in ascending order, as the map keeps them, and are a copy that stays valid when
// channels are removed afterwards.
template <typename Channel>
std::vector<uint32_t> FileIds(const std::map<uint32_t, std::map<uint32_t, Channel*>>& map,
                              uint32_t peer) {
  std::vector<uint32_t> ids;
  auto it = map.find(peer);
  if (it != map.end()) {
    for (const auto& [id, channel] : it->second) ids.push_back(id);
  }
  return ids;
}

template <typename Channel>
void RemoveFile(std::map<uint32_t, std::map<uint32_t, Channel*>>& map, uint32_t peer,
                uint32_t channelId) {
  auto it = map.find(peer);
  if (it == map.end()) return;
  auto channel = it->second.find(channelId);
  if (channel == it->second.end()) return;
  // Copied before the erase, which invalidates the iterator it is read through.
  Channel* released = channel->second;
  it->second.erase(channel);
  // Drops the peer with its last channel. With channels 1 and 2 under peer 5, removing 1 leaves
  // {2}, and removing 2 takes peer 5 out of the map as well.
  if (it->second.empty()) map.erase(it);
  if (released != nullptr) released->Release();
}

template <typename Channel>
void RemoveFiles(std::map<uint32_t, std::map<uint32_t, Channel*>>& map, uint32_t peer) {
  auto it = map.find(peer);
  if (it == map.end()) return;
  // Moved out so that the peer's entry is already gone when the first Release runs and the loop
  // walks a map nobody else can reach.
  std::map<uint32_t, Channel*> channels = std::move(it->second);
  map.erase(it);
  for (auto& [id, channel] : channels) {
    if (channel != nullptr) channel->Release();
  }
}

}  // namespace

// One channel per peer: a second add overwrites the pointer, and the earlier channel is not
// released here.
void CP2PInstanceCache::AddLocalAVChannel(uint32_t peer, ILocalAVChannel* channel) {
  CAutoLock guard(&localAVLock_);
  localAV_[peer] = channel;
}

ILocalAVChannel* CP2PInstanceCache::FindLocalAVChannel(uint32_t peer) {
  CAutoLock guard(&localAVLock_);
  return FindIn(localAV_, peer);
}

void CP2PInstanceCache::RemoveLocalAVChannel(uint32_t peer) {
  ILocalAVChannel* channel = nullptr;
  {
    CAutoLock guard(&localAVLock_);
    auto it = localAV_.find(peer);
    if (it == localAV_.end()) return;
    channel = it->second;
    localAV_.erase(it);
  }
  // Released without the lock: the release waits for a call of another thread under way, which
  // may look the registry up meanwhile. Taken out first, it is released once.
  if (channel != nullptr) channel->Release();
}

void CP2PInstanceCache::AddRemoteAVChannel(uint32_t peer, IRemoteAVChannel* channel) {
  CAutoLock guard(&remoteAVLock_);
  remoteAV_[peer] = channel;
}

IRemoteAVChannel* CP2PInstanceCache::FindRemoteAVChannel(uint32_t peer) {
  CAutoLock guard(&remoteAVLock_);
  return FindIn(remoteAV_, peer);
}

void CP2PInstanceCache::RemoveRemoteAVChannel(uint32_t peer) {
  IRemoteAVChannel* channel = nullptr;
  {
    CAutoLock guard(&remoteAVLock_);
    auto it = remoteAV_.find(peer);
    if (it == remoteAV_.end()) return;
    channel = it->second;
    remoteAV_.erase(it);
  }
  // As RemoveLocalAVChannel: the release may wait for another thread.
  if (channel != nullptr) channel->Release();
}

void CP2PInstanceCache::AddLocalFileChannel(uint32_t peer, uint32_t channelId,
                                            ILocalFileChannel* channel) {
  CAutoLock guard(&localFileLock_);
  // The first channel of a peer creates its inner map; the same id again overwrites the pointer.
  localFile_[peer][channelId] = channel;
}

ILocalFileChannel* CP2PInstanceCache::FindLocalFileChannel(uint32_t peer, uint32_t channelId) {
  CAutoLock guard(&localFileLock_);
  return FindFile(localFile_, peer, channelId);
}

int CP2PInstanceCache::CountLocalFileChannels(uint32_t peer) {
  CAutoLock guard(&localFileLock_);
  return CountFiles(localFile_, peer);
}

std::vector<uint32_t> CP2PInstanceCache::LocalFileChannelIds(uint32_t peer) {
  CAutoLock guard(&localFileLock_);
  return FileIds(localFile_, peer);
}

void CP2PInstanceCache::RemoveLocalFileChannel(uint32_t peer, uint32_t channelId) {
  CAutoLock guard(&localFileLock_);
  RemoveFile(localFile_, peer, channelId);
}

void CP2PInstanceCache::RemoveLocalFileChannels(uint32_t peer) {
  CAutoLock guard(&localFileLock_);
  RemoveFiles(localFile_, peer);
}

// Local and remote channels are kept apart, so the same peer and channel id may stand in both
// registries at once.
void CP2PInstanceCache::AddRemoteFileChannel(uint32_t peer, uint32_t channelId,
                                             IRemoteFileChannel* channel) {
  CAutoLock guard(&remoteFileLock_);
  remoteFile_[peer][channelId] = channel;
}

IRemoteFileChannel* CP2PInstanceCache::FindRemoteFileChannel(uint32_t peer, uint32_t channelId) {
  CAutoLock guard(&remoteFileLock_);
  return FindFile(remoteFile_, peer, channelId);
}

int CP2PInstanceCache::CountRemoteFileChannels(uint32_t peer) {
  CAutoLock guard(&remoteFileLock_);
  return CountFiles(remoteFile_, peer);
}

std::vector<uint32_t> CP2PInstanceCache::RemoteFileChannelIds(uint32_t peer) {
  CAutoLock guard(&remoteFileLock_);
  return FileIds(remoteFile_, peer);
}

// Merges the peers of both registries, each once and in ascending order: local peers 5 and 77 with
// remote peers 77 and 90 give 5, 77, 90. As the locks are taken in turn, the result is not one
// snapshot: a local channel added after the first block is missed.
std::vector<uint32_t> CP2PInstanceCache::FileChannelPeers() {
  std::set<uint32_t> peers;
  // One lock at a time: the two registries are never held together.
  {
    CAutoLock guard(&localFileLock_);
    for (const auto& [peer, channels] : localFile_) {
      if (!channels.empty()) peers.insert(peer);
    }
  }
  {
    CAutoLock guard(&remoteFileLock_);
    for (const auto& [peer, channels] : remoteFile_) {
      if (!channels.empty()) peers.insert(peer);
    }
  }
  return {peers.begin(), peers.end()};
}

void CP2PInstanceCache::RemoveRemoteFileChannel(uint32_t peer, uint32_t channelId) {
  CAutoLock guard(&remoteFileLock_);
  RemoveFile(remoteFile_, peer, channelId);
}

void CP2PInstanceCache::RemoveRemoteFileChannels(uint32_t peer) {
  CAutoLock guard(&remoteFileLock_);
  RemoveFiles(remoteFile_, peer);
}

void CP2PInstanceCache::AddVideoWindow(WindowHandle window, IRemoteAVChannel* channel) {
  CAutoLock guard(&windowLock_);
  windows_[window] = channel;
}

IRemoteAVChannel* CP2PInstanceCache::FindVideoWindow(WindowHandle window) {
  CAutoLock guard(&windowLock_);
  return FindIn(windows_, window);
}

// Only forgets the window and does not release the channel. RemoveRemoteAVChannel in turn leaves
// this map alone, so a window's entry goes only through this call.
void CP2PInstanceCache::RemoveVideoWindow(WindowHandle window) {
  CAutoLock guard(&windowLock_);
  windows_.erase(window);
}

}  // namespace velotrix
