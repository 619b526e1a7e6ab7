// RecordingPeerworks: a stand-in for Peerworks that makes channels which do nothing, keeps them in
// a registry of its own and writes one line per call into a log, so tests read what the Switch
// asked of the peer-to-peer library. Safe from any thread.
//
// Log lines name the operation and its arguments: "CreateLocalFileChannel 42 7 2",
// "LocalFile.OpenFile 7 \\home\\a\\p.png", "Registry.RemoveLocalFileChannel 42 7",
// "McuMgr.ProbePeer 42"; a channel's Release reads "LocalFile.Release 7".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "peerworks_access.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"

namespace velotrix {

class RecordingPeerworks final : public PeerworksAccess,
                                 public IP2PInstanceCache,
                                 private ILocalMcuMgr {
 public:
  // With `keepLog` false nothing is written to the log.
  explicit RecordingPeerworks(bool keepLog = true) : keepLog_(keepLog) {}
  // Releases the channels still registered.
  ~RecordingPeerworks() override;
  RecordingPeerworks(const RecordingPeerworks&) = delete;
  RecordingPeerworks& operator=(const RecordingPeerworks&) = delete;

  // PeerworksAccess. The hub is built by the first GetLocalMcuMgr after construction or after its
  // Release; the factories fail (null) for the peers named by FailChannelsFor.
  ILocalMcuMgr* GetLocalMcuMgr() override;
  IP2PInstanceCache* GetP2PInstanceCache() override;
  ILocalAVChannel* CreateLocalAVChannel(uint32_t peerId, int callType) override;
  IRemoteAVChannel* CreateRemoteAVChannel(uint32_t videoChannelId, uint32_t audioChannelId,
                                          uint32_t peerId, int callType) override;
  ILocalFileChannel* CreateLocalFileChannel(uint32_t peerId, uint32_t channelId,
                                            int16_t fileKind) override;
  IRemoteFileChannel* CreateRemoteFileChannel(uint32_t peerId, uint32_t channelId,
                                              int16_t fileKind) override;

  // IP2PInstanceCache.
  void AddLocalAVChannel(uint32_t peerId, ILocalAVChannel* channel) override;
  ILocalAVChannel* FindLocalAVChannel(uint32_t peerId) override;
  void RemoveLocalAVChannel(uint32_t peerId) override;
  void AddRemoteAVChannel(uint32_t peerId, IRemoteAVChannel* channel) override;
  IRemoteAVChannel* FindRemoteAVChannel(uint32_t peerId) override;
  void RemoveRemoteAVChannel(uint32_t peerId) override;
  void AddLocalFileChannel(uint32_t peerId, uint32_t channelId,
                           ILocalFileChannel* channel) override;
  ILocalFileChannel* FindLocalFileChannel(uint32_t peerId, uint32_t channelId) override;
  int CountLocalFileChannels(uint32_t peerId) override;
  std::vector<uint32_t> LocalFileChannelIds(uint32_t peerId) override;
  void RemoveLocalFileChannel(uint32_t peerId, uint32_t channelId) override;
  void RemoveLocalFileChannels(uint32_t peerId) override;
  void AddRemoteFileChannel(uint32_t peerId, uint32_t channelId,
                            IRemoteFileChannel* channel) override;
  IRemoteFileChannel* FindRemoteFileChannel(uint32_t peerId, uint32_t channelId) override;
  int CountRemoteFileChannels(uint32_t peerId) override;
  std::vector<uint32_t> RemoteFileChannelIds(uint32_t peerId) override;
  std::vector<uint32_t> FileChannelPeers() override;
  void RemoveRemoteFileChannel(uint32_t peerId, uint32_t channelId) override;
  void RemoveRemoteFileChannels(uint32_t peerId) override;
  void AddVideoWindow(WindowHandle window, IRemoteAVChannel* channel) override;
  IRemoteAVChannel* FindVideoWindow(WindowHandle window) override;
  void RemoveVideoWindow(WindowHandle window) override;

  // Test controls and readings.
  void FailChannelsFor(uint32_t peerId);
  std::vector<std::string> Log();
  void ClearLog();
  // Log lines that start with `prefix`.
  std::vector<std::string> LogLines(const std::string& prefix);
  bool IsHubBuilt();

  // For the stand-in's channels.
  void Record(const std::string& line);

 private:
  // ILocalMcuMgr.
  void Release() override;
  void SendDatagram(const char* data, int length, uint32_t address, uint16_t port) override;
  void ProbePeer(uint32_t peerId) override;

  bool Fails(uint32_t peerId);

  const bool keepLog_;
  CCritSec lock_;  // guards everything below; never held while a channel is released
  std::vector<std::string> log_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<uint32_t> failingPeers_ VELOTRIX_GUARDED_BY(lock_);
  bool hubBuilt_ VELOTRIX_GUARDED_BY(lock_) = false;
  uint32_t lastChannelId_ VELOTRIX_GUARDED_BY(lock_) = 0;
  std::map<uint32_t, ILocalAVChannel*> localAV_ VELOTRIX_GUARDED_BY(lock_);
  std::map<uint32_t, IRemoteAVChannel*> remoteAV_ VELOTRIX_GUARDED_BY(lock_);
  std::map<uint32_t, std::map<uint32_t, ILocalFileChannel*>> localFiles_ VELOTRIX_GUARDED_BY(lock_);
  std::map<uint32_t, std::map<uint32_t, IRemoteFileChannel*>> remoteFiles_
      VELOTRIX_GUARDED_BY(lock_);
  std::map<WindowHandle, IRemoteAVChannel*> videoWindows_ VELOTRIX_GUARDED_BY(lock_);
};

}  // namespace velotrix
