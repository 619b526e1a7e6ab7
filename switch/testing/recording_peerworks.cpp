/*
 * Stands in for the peer-to-peer library in tests: calls append text lines to one log, which a
 * test reads back to check what happened and in what order. RecordingPeerworks acts as channel
 * factory, MCU manager and channel registry at once, so a channel is already registered when a
 * Create method returns it. The channels are heap objects that delete themselves in Release, and
 * the registry holds them as raw pointers. One lock guards the log, the maps and the flags.
 * Because a channel's Release writes to that same log, registry code takes pointers out under the
 * lock and releases them after leaving it.
 */
#include "switch/testing/recording_peerworks.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "public/path_helpers.h"
#include "public/string_conversion.h"

namespace velotrix {
namespace {

// Widens whatever it gets to uint64_t, so a bool is logged as 1 or 0 and a negative call type or
// file kind wraps: -1 appears as 18446744073709551615.
std::string Num(uint64_t value) { return std::to_string(value); }

// Sends no data. The disk is consulted only to answer whether the path is a regular file and how
// large it is, so tests need a real file for a successful open.
class StandInLocalFile final : public ILocalFileChannel {
 public:
  StandInLocalFile(RecordingPeerworks* owner, uint32_t channelId)
      : owner_(owner), channelId_(channelId) {}

  bool Connect() override {
    owner_->Record("LocalFile.Connect " + Num(channelId_));
    return true;
  }
  bool OpenFile(std::string utf8Path) override {
    // Logged before the move below empties the argument.
    owner_->Record("LocalFile.OpenFile " + Num(channelId_) + " " + utf8Path);
    // Kept even when the open fails, so GetFileName and GetFileSize still answer for the path that
    // was tried.
    path_ = std::move(utf8Path);
    return platform::IsRegularFile(Utf8ToUnicode(path_));
  }
  void Resume() override { owner_->Record("LocalFile.Resume " + Num(channelId_)); }
  uint32_t GetFileSize() override {
    // Asked afresh on every call, so a file that has grown since OpenFile shows its new size. A
    // size that cannot be read comes back as 0, the same as an empty file.
    Result<uint64_t> size = platform::FileSize(Utf8ToUnicode(path_));
    return size ? static_cast<uint32_t>(*size) : 0;
  }
  void GetFileName(std::string& name) override { name = GetFileNameFromPathA(path_); }
  uint32_t GetChannelID() override { return channelId_; }
  void Release() override {
    // The log line must come first: after the delete neither owner_ nor channelId_ exists.
    owner_->Record("LocalFile.Release " + Num(channelId_));
    delete this;
  }

 private:
  // Private, so code outside the class cannot delete this type or put one on the stack; Release is
  // the way to end it.
  ~StandInLocalFile() override = default;

  // Borrowed. The owner must outlive the channel, because even Release logs through it.
  RecordingPeerworks* const owner_;
  const uint32_t channelId_;
  std::string path_;
};

class StandInRemoteFile final : public IRemoteFileChannel {
 public:
  StandInRemoteFile(RecordingPeerworks* owner, uint32_t channelId)
      : owner_(owner), channelId_(channelId) {}

  void Start() override { owner_->Record("RemoteFile.Start " + Num(channelId_)); }
  void UpdateMcu() override { owner_->Record("RemoteFile.UpdateMcu " + Num(channelId_)); }
  void Release() override {
    owner_->Record("RemoteFile.Release " + Num(channelId_));
    delete this;
  }

 private:
  ~StandInRemoteFile() override = default;

  RecordingPeerworks* const owner_;
  const uint32_t channelId_;
};

class StandInLocalAV final : public ILocalAVChannel {
 public:
  StandInLocalAV(RecordingPeerworks* owner, uint32_t peerId) : owner_(owner), peerId_(peerId) {}

  // Audio capture succeeds and video capture fails whatever the window, so callers meet a machine
  // with a microphone but no usable camera.
  bool OpenAudioCapture() override {
    owner_->Record("LocalAV.OpenAudioCapture " + Num(peerId_));
    return true;
  }
  bool OpenVideoCapture(WindowHandle previewWindow) override {
    owner_->Record("LocalAV.OpenVideoCapture " + Num(peerId_));
    return false;
  }
  // Leaves *out untouched; the caller keeps whatever values it put there.
  void GetRunInfo(McuCallInfo* out) override {}
  bool Start() override {
    owner_->Record("LocalAV.Start " + Num(peerId_));
    return true;
  }
  void EnableAudio(bool enable) override {
    owner_->Record("LocalAV.EnableAudio " + Num(peerId_) + " " + Num(enable));
  }
  void EnableVideo(bool enable) override {
    owner_->Record("LocalAV.EnableVideo " + Num(peerId_) + " " + Num(enable));
  }
  void Release() override {
    owner_->Record("LocalAV.Release " + Num(peerId_));
    delete this;
  }

 private:
  ~StandInLocalAV() override = default;

  RecordingPeerworks* const owner_;
  const uint32_t peerId_;
};

// Answers zero bitrates and refuses snapshots. Rectangle and option changes are swallowed without
// a log line, so a test cannot check them through the log.
class StandInRemoteAV final : public IRemoteAVChannel {
 public:
  StandInRemoteAV(RecordingPeerworks* owner, uint32_t peerId, int callType)
      : owner_(owner), peerId_(peerId), callType_(callType) {}

  int GetAudioBitrate() override { return 0; }
  int GetAudioBitrate2() override { return 0; }
  int GetVideoBitrate() override { return 0; }
  int GetVideoBitrate2() override { return 0; }
  void SetVideoRect(int left, int top, int right, int bottom) override {}
  bool Snapshot(const std::string& path) override { return false; }
  void SetVideoOption(int option, int value) override {}
  // Succeeds without logging, unlike the local channel's Start.
  bool Start(WindowHandle videoWindow) override { return true; }
  void UpdateVideoMcu() override { owner_->Record("RemoteAV.UpdateVideoMcu " + Num(peerId_)); }
  void UpdateAudioMcu() override { owner_->Record("RemoteAV.UpdateAudioMcu " + Num(peerId_)); }
  // Decided by the call type given at creation. A value equal to neither constant makes both this
  // and IsAudioCall false.
  bool IsVideoCall() override { return callType_ == CALL_TYPE_VIDEO; }
  bool IsAudioCall() override { return callType_ == CALL_TYPE_AUDIO; }
  void EnableAudio(bool enable) override {
    owner_->Record("RemoteAV.EnableAudio " + Num(peerId_) + " " + Num(enable));
  }
  void EnableVideo(bool enable) override {
    owner_->Record("RemoteAV.EnableVideo " + Num(peerId_) + " " + Num(enable));
  }
  void Release() override {
    owner_->Record("RemoteAV.Release " + Num(peerId_));
    delete this;
  }

 private:
  ~StandInRemoteAV() override = default;

  RecordingPeerworks* const owner_;
  const uint32_t peerId_;
  const int callType_;
};

// Takes the entry out of a map under the caller's lock; the caller releases it afterwards.
template <class Map>
typename Map::mapped_type TakeOut(Map& map, const typename Map::key_type& key) {
  auto it = map.find(key);
  // Null stands for a missing key, so callers test the result before they release it.
  if (it == map.end()) return nullptr;
  // Copied out before the erase, which invalidates the iterator.
  typename Map::mapped_type value = it->second;
  map.erase(it);
  return value;
}

}  // namespace

RecordingPeerworks::~RecordingPeerworks() {
  std::vector<ILocalAVChannel*> localAV;
  std::vector<IRemoteAVChannel*> remoteAV;
  std::vector<ILocalFileChannel*> localFiles;
  std::vector<IRemoteFileChannel*> remoteFiles;
  {
    CAutoLock guard(&lock_);
    for (auto& [peer, channel] : localAV_) localAV.push_back(channel);
    for (auto& [peer, channel] : remoteAV_) remoteAV.push_back(channel);
    for (auto& [peer, channels] : localFiles_) {
      for (auto& [id, channel] : channels) localFiles.push_back(channel);
    }
    for (auto& [peer, channels] : remoteFiles_) {
      for (auto& [id, channel] : channels) remoteFiles.push_back(channel);
    }
    localAV_.clear();
    remoteAV_.clear();
    localFiles_.clear();
    remoteFiles_.clear();
  }
  for (ILocalAVChannel* channel : localAV) channel->Release();
  for (IRemoteAVChannel* channel : remoteAV) channel->Release();
  for (ILocalFileChannel* channel : localFiles) channel->Release();
  for (IRemoteFileChannel* channel : remoteFiles) channel->Release();
}

// Takes lock_ itself, so the methods here call it before their own guard. With keepLog_ off it
// returns at once and the call leaves no trace.
void RecordingPeerworks::Record(const std::string& line) {
  if (!keepLog_) return;
  CAutoLock guard(&lock_);
  log_.push_back(line);
}

// One list serves all four kinds of channel: a peer named in FailChannelsFor gets null from every
// Create method. Naming a peer twice changes nothing.
bool RecordingPeerworks::Fails(uint32_t peerId) {
  CAutoLock guard(&lock_);
  return std::find(failingPeers_.begin(), failingPeers_.end(), peerId) != failingPeers_.end();
}

// The manager is this same object. hubBuilt_ stays true from here until Release clears it, which
// is what IsHubBuilt reports.
ILocalMcuMgr* RecordingPeerworks::GetLocalMcuMgr() {
  Record("GetLocalMcuMgr");
  CAutoLock guard(&lock_);
  hubBuilt_ = true;
  return this;
}

IP2PInstanceCache* RecordingPeerworks::GetP2PInstanceCache() { return this; }

ILocalAVChannel* RecordingPeerworks::CreateLocalAVChannel(uint32_t peerId, int callType) {
  // Logged before the failure check, so a refused attempt is visible in the log too.
  Record("CreateLocalAVChannel " + Num(peerId) + " " + Num(callType));
  if (Fails(peerId)) return nullptr;
  auto* channel = new StandInLocalAV(this, peerId);
  // May release the channel this peer had before. In that case the log shows the Create line
  // followed by the LocalAV.Release line of the old channel.
  AddLocalAVChannel(peerId, channel);
  return channel;
}

IRemoteAVChannel* RecordingPeerworks::CreateRemoteAVChannel(uint32_t videoChannelId,
                                                            uint32_t audioChannelId,
                                                            uint32_t peerId, int callType) {
  Record("CreateRemoteAVChannel " + Num(videoChannelId) + " " + Num(audioChannelId) + " " +
         Num(peerId) + " " + Num(callType));
  if (Fails(peerId)) return nullptr;
  auto* channel = new StandInRemoteAV(this, peerId, callType);
  AddRemoteAVChannel(peerId, channel);
  return channel;
}

ILocalFileChannel* RecordingPeerworks::CreateLocalFileChannel(uint32_t peerId, uint32_t channelId,
                                                              int16_t fileKind) {
  Record("CreateLocalFileChannel " + Num(peerId) + " " + Num(channelId) + " " + Num(fileKind));
  if (Fails(peerId)) return nullptr;
  // Id 0 asks for a new one: with lastChannelId_ at 4 the channel gets 5. The Create line above
  // still shows the 0 that was passed, so a test reads the real id from GetChannelID.
  if (channelId == 0) {
    CAutoLock guard(&lock_);
    channelId = ++lastChannelId_;
  }
  auto* channel = new StandInLocalFile(this, channelId);
  AddLocalFileChannel(peerId, channelId, channel);
  return channel;
}

IRemoteFileChannel* RecordingPeerworks::CreateRemoteFileChannel(uint32_t peerId, uint32_t channelId,
                                                                int16_t fileKind) {
  Record("CreateRemoteFileChannel " + Num(peerId) + " " + Num(channelId) + " " + Num(fileKind));
  if (Fails(peerId)) return nullptr;
  // The id is used exactly as passed, zero included; no number is drawn here as it is for local
  // channels.
  auto* channel = new StandInRemoteFile(this, channelId);
  AddRemoteFileChannel(peerId, channelId, channel);
  return channel;
}

// Keeps at most one local AV channel for a peer and owns it from here on. A replaced channel is
// released, so pointers to it from an earlier Find become invalid.
void RecordingPeerworks::AddLocalAVChannel(uint32_t peerId, ILocalAVChannel* channel) {
  ILocalAVChannel* previous;
  {
    CAutoLock guard(&lock_);
    previous = TakeOut(localAV_, peerId);
    localAV_[peerId] = channel;
  }
  // Adding the same pointer again must not release it, because it has just been stored back in the
  // map.
  if (previous != nullptr && previous != channel) previous->Release();
}

// The registry keeps ownership. The pointer is good until the channel is removed, replaced or
// released, and nothing here counts references.
ILocalAVChannel* RecordingPeerworks::FindLocalAVChannel(uint32_t peerId) {
  CAutoLock guard(&lock_);
  auto it = localAV_.find(peerId);
  return it == localAV_.end() ? nullptr : it->second;
}

void RecordingPeerworks::RemoveLocalAVChannel(uint32_t peerId) {
  // Logged even if nothing is registered. For peer 7 with a channel the log reads
  // "Registry.RemoveLocalAVChannel 7", then "LocalAV.Release 7"; without one, only the first line
  // appears.
  Record("Registry.RemoveLocalAVChannel " + Num(peerId));
  ILocalAVChannel* channel;
  {
    CAutoLock guard(&lock_);
    channel = TakeOut(localAV_, peerId);
  }
  if (channel != nullptr) channel->Release();
}

void RecordingPeerworks::AddRemoteAVChannel(uint32_t peerId, IRemoteAVChannel* channel) {
  IRemoteAVChannel* previous;
  {
    CAutoLock guard(&lock_);
    previous = TakeOut(remoteAV_, peerId);
    remoteAV_[peerId] = channel;
  }
  if (previous != nullptr && previous != channel) previous->Release();
}

IRemoteAVChannel* RecordingPeerworks::FindRemoteAVChannel(uint32_t peerId) {
  CAutoLock guard(&lock_);
  auto it = remoteAV_.find(peerId);
  return it == remoteAV_.end() ? nullptr : it->second;
}

void RecordingPeerworks::RemoveRemoteAVChannel(uint32_t peerId) {
  Record("Registry.RemoveRemoteAVChannel " + Num(peerId));
  IRemoteAVChannel* channel;
  {
    CAutoLock guard(&lock_);
    channel = TakeOut(remoteAV_, peerId);
  }
  if (channel != nullptr) channel->Release();
}

void RecordingPeerworks::AddLocalFileChannel(uint32_t peerId, uint32_t channelId,
                                             ILocalFileChannel* channel) {
  ILocalFileChannel* previous;
  {
    CAutoLock guard(&lock_);
    // The index operator makes the peer's inner map when this is its first file channel. Channels
    // are keyed by peer and then by id, so two peers can use the same channel id.
    previous = TakeOut(localFiles_[peerId], channelId);
    localFiles_[peerId][channelId] = channel;
  }
  if (previous != nullptr && previous != channel) previous->Release();
}

ILocalFileChannel* RecordingPeerworks::FindLocalFileChannel(uint32_t peerId, uint32_t channelId) {
  CAutoLock guard(&lock_);
  auto peer = localFiles_.find(peerId);
  if (peer == localFiles_.end()) return nullptr;
  auto it = peer->second.find(channelId);
  return it == peer->second.end() ? nullptr : it->second;
}

int RecordingPeerworks::CountLocalFileChannels(uint32_t peerId) {
  CAutoLock guard(&lock_);
  auto peer = localFiles_.find(peerId);
  return peer == localFiles_.end() ? 0 : static_cast<int>(peer->second.size());
}

// Returns a copy in ascending order, so the caller can remove channels while walking the ids.
std::vector<uint32_t> RecordingPeerworks::LocalFileChannelIds(uint32_t peerId) {
  CAutoLock guard(&lock_);
  std::vector<uint32_t> ids;
  auto peer = localFiles_.find(peerId);
  if (peer != localFiles_.end()) {
    for (const auto& [id, channel] : peer->second) ids.push_back(id);
  }
  return ids;
}

void RecordingPeerworks::RemoveLocalFileChannel(uint32_t peerId, uint32_t channelId) {
  Record("Registry.RemoveLocalFileChannel " + Num(peerId) + " " + Num(channelId));
  ILocalFileChannel* channel = nullptr;
  {
    CAutoLock guard(&lock_);
    auto peer = localFiles_.find(peerId);
    // Taking out the last channel leaves an empty inner map behind. The count is then 0, and
    // FileChannelPeers skips such peers.
    if (peer != localFiles_.end()) channel = TakeOut(peer->second, channelId);
  }
  if (channel != nullptr) channel->Release();
}

// Removes a peer's channels in one step under the lock. The log gets a single Registry line, then
// one LocalFile.Release line for each channel, with no RemoveLocalFileChannel lines between.
void RecordingPeerworks::RemoveLocalFileChannels(uint32_t peerId) {
  Record("Registry.RemoveLocalFileChannels " + Num(peerId));
  std::map<uint32_t, ILocalFileChannel*> channels;
  {
    CAutoLock guard(&lock_);
    auto peer = localFiles_.find(peerId);
    if (peer == localFiles_.end()) return;
    // Moved out before the erase, which destroys the inner map and would lose the pointers still
    // to be released.
    channels = std::move(peer->second);
    localFiles_.erase(peer);
  }
  for (auto& [id, channel] : channels) channel->Release();
}

void RecordingPeerworks::AddRemoteFileChannel(uint32_t peerId, uint32_t channelId,
                                              IRemoteFileChannel* channel) {
  IRemoteFileChannel* previous;
  {
    CAutoLock guard(&lock_);
    previous = TakeOut(remoteFiles_[peerId], channelId);
    remoteFiles_[peerId][channelId] = channel;
  }
  if (previous != nullptr && previous != channel) previous->Release();
}

IRemoteFileChannel* RecordingPeerworks::FindRemoteFileChannel(uint32_t peerId, uint32_t channelId) {
  CAutoLock guard(&lock_);
  auto peer = remoteFiles_.find(peerId);
  if (peer == remoteFiles_.end()) return nullptr;
  auto it = peer->second.find(channelId);
  return it == peer->second.end() ? nullptr : it->second;
}

int RecordingPeerworks::CountRemoteFileChannels(uint32_t peerId) {
  CAutoLock guard(&lock_);
  auto peer = remoteFiles_.find(peerId);
  return peer == remoteFiles_.end() ? 0 : static_cast<int>(peer->second.size());
}

std::vector<uint32_t> RecordingPeerworks::RemoteFileChannelIds(uint32_t peerId) {
  CAutoLock guard(&lock_);
  std::vector<uint32_t> ids;
  auto peer = remoteFiles_.find(peerId);
  if (peer != remoteFiles_.end()) {
    for (const auto& [id, channel] : peer->second) ids.push_back(id);
  }
  return ids;
}

// Merges both directions through a set, so each peer appears once and in ascending order: local
// channels for 9 and 7 and a remote one for 7 give 7, 9.
std::vector<uint32_t> RecordingPeerworks::FileChannelPeers() {
  CAutoLock guard(&lock_);
  std::set<uint32_t> peers;
  for (const auto& [peer, channels] : localFiles_) {
    if (!channels.empty()) peers.insert(peer);
  }
  for (const auto& [peer, channels] : remoteFiles_) {
    if (!channels.empty()) peers.insert(peer);
  }
  return {peers.begin(), peers.end()};
}

void RecordingPeerworks::RemoveRemoteFileChannel(uint32_t peerId, uint32_t channelId) {
  Record("Registry.RemoveRemoteFileChannel " + Num(peerId) + " " + Num(channelId));
  IRemoteFileChannel* channel = nullptr;
  {
    CAutoLock guard(&lock_);
    auto peer = remoteFiles_.find(peerId);
    if (peer != remoteFiles_.end()) channel = TakeOut(peer->second, channelId);
  }
  if (channel != nullptr) channel->Release();
}

void RecordingPeerworks::RemoveRemoteFileChannels(uint32_t peerId) {
  Record("Registry.RemoveRemoteFileChannels " + Num(peerId));
  std::map<uint32_t, IRemoteFileChannel*> channels;
  {
    CAutoLock guard(&lock_);
    auto peer = remoteFiles_.find(peerId);
    if (peer == remoteFiles_.end()) return;
    channels = std::move(peer->second);
    remoteFiles_.erase(peer);
  }
  for (auto& [id, channel] : channels) channel->Release();
}

// The window map only borrows the channel: overwriting or erasing an entry does not call Release,
// which is left to the map of remote channels.
void RecordingPeerworks::AddVideoWindow(WindowHandle window, IRemoteAVChannel* channel) {
  CAutoLock guard(&lock_);
  videoWindows_[window] = channel;
}

IRemoteAVChannel* RecordingPeerworks::FindVideoWindow(WindowHandle window) {
  CAutoLock guard(&lock_);
  auto it = videoWindows_.find(window);
  return it == videoWindows_.end() ? nullptr : it->second;
}

void RecordingPeerworks::RemoveVideoWindow(WindowHandle window) {
  // The handle is logged as a decimal number, so a handle of 0x10 reads as 16.
  Record("Registry.RemoveVideoWindow " + Num(reinterpret_cast<uintptr_t>(window)));
  CAutoLock guard(&lock_);
  videoWindows_.erase(window);
}

// Affects later Create calls only; channels the peer already has stay registered.
void RecordingPeerworks::FailChannelsFor(uint32_t peerId) {
  CAutoLock guard(&lock_);
  failingPeers_.push_back(peerId);
}

// A copy, so the caller can read it without the lock while other threads go on logging.
std::vector<std::string> RecordingPeerworks::Log() {
  CAutoLock guard(&lock_);
  return log_;
}

void RecordingPeerworks::ClearLog() {
  CAutoLock guard(&lock_);
  log_.clear();
}

// Matches from the start of the line: "LocalAV." finds "LocalAV.Start 7" but not
// "CreateLocalAVChannel 7 1". An id at the end matches as text, so "LocalFile.Release 1" also
// finds channel 12. An empty prefix returns the whole log.
std::vector<std::string> RecordingPeerworks::LogLines(const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : Log()) {
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

bool RecordingPeerworks::IsHubBuilt() {
  CAutoLock guard(&lock_);
  return hubBuilt_;
}

// Ends the manager role only. Nothing is deleted and the channels stay registered, and a later
// GetLocalMcuMgr sets the flag again.
void RecordingPeerworks::Release() {
  Record("McuMgr.Release");
  CAutoLock guard(&lock_);
  hubBuilt_ = false;
}

// Drops the datagram without a log line.
void RecordingPeerworks::SendDatagram(const char* data, int length, uint32_t address,
                                      uint16_t port) {}

void RecordingPeerworks::ProbePeer(uint32_t peerId) { Record("McuMgr.ProbePeer " + Num(peerId)); }

}  // namespace velotrix
