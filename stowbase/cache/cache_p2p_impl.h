// CCacheP2P: the peer-to-peer blackboard (ICacheP2P): calls, file channels, file-server
// transfers, transfer slots, link states, relay servers and the own NAT data, in memory only.
// Thread-safe: each table has its own lock, held for the whole of each operation; every record
// leaves as a copy. The NAT data are single atomic fields, read and written without a lock.
//
// Lock order: the transfer-count lock before the outgoing-channel and server-upload locks
// (CountTransfer); no other operation holds two locks, and none is held across a call out of the
// blackboard.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/cache_links.h"
#include "public/crit_sec.h"
#include "stowbase/cache_p2p.h"

namespace velotrix {

class CCacheP2P final : public ICacheP2P {
 public:
  // Everything empty, the NAT data zero. `links` (never null) gives the transfer maximum.
  explicit CCacheP2P(std::shared_ptr<CacheLinks> links);
  ~CCacheP2P() override;
  CCacheP2P(const CCacheP2P&) = delete;
  CCacheP2P& operator=(const CCacheP2P&) = delete;

  void ClearLinkStates() override;
  void SetCallChannelIds(int peerId, const McuCallInfo& info) override;
  void GetCallChannelIds(int peerId, McuCallInfo* out) override;
  void SetLocalMcuInfo(int peerId, const McuCallInfo& info) override;
  void GetLocalMcuInfo(int peerId, McuCallInfo* out) override;
  void SetLocalAudioMcu(int peerId, const McuAddress& address) override;
  void SetLocalVideoMcu(int peerId, const McuAddress& address) override;
  void SetPeerMcuInfo(int peerId, const McuCallInfo& info) override;
  void GetPeerMcuInfo(int peerId, McuCallInfo* out) override;
  void SetPeerAudioMcu(int peerId, const McuAddress& address) override;
  void SetPeerVideoMcu(int peerId, const McuAddress& address) override;
  void RemoveCall(int peerId) override;
  CallInfo MarkCallStart(int peerId) override;
  CallInfo MarkCallEnd(int peerId) override;
  void GetCallInfo(int peerId, CallInfo* out) override;
  OfferTaken OfferCall(int peerId, bool made, bool isVideo, int ownId) override;
  ReceivedOffer ShowReceivedOffer(int peerId) override;
  bool AnswerCall(int peerId) override;
  bool IsCallRunning(int peerId) override;
  bool IsOfferWaiting(int peerId) override;
  CallEndResult EndCall(int peerId, CallEndKind kind) override;

  void SetServerUpload(short kind, int id, int channelId, const FileChannelRecord& record) override;
  void GetServerUpload(short kind, int id, int channelId, FileChannelRecord* out) override;
  void SetServerUploadText(short kind, int id, int channelId, const std::string& name) override;
  void SetServerUploadProgress(short kind, int id, int channelId, int position,
                               float rate) override;
  void RemoveServerUpload(short kind, int id, int channelId) override;
  void SetServerDownload(short kind, int id, int channelId,
                         const FileChannelRecord& record) override;
  void GetServerDownload(short kind, int id, int channelId, FileChannelRecord* out) override;
  void SetServerDownloadProgress(short kind, int id, int channelId, int position,
                                 float rate) override;
  void SetServerDownloadPath(short kind, int id, int channelId, const std::string& path) override;
  bool IsServerDownloadReady(int peerId, int channelId) override;
  void RemoveServerDownload(short kind, int id, int channelId) override;
  int FindServerDownload(short kind, int id, const FileChannelRecord& offer,
                         std::vector<int>* replaced) override;

  bool IsFileOffered(int peerId, const std::string& fileName) override;
  void SetOutgoingChannel(int peerId, int channelId, const FileChannelRecord& record) override;
  void SetOutgoingChannelProgress(int peerId, int channelId, int position, float rate) override;
  void SetOutgoingChannelAddress(int peerId, int channelId, const PeerAddress& address) override;
  void GetOutgoingChannel(int peerId, int channelId, FileChannelRecord* out) override;
  void RemoveOutgoingChannel(int peerId, int channelId) override;
  void RemoveOutgoingChannels(int peerId) override;
  void SetIncomingChannel(int peerId, int channelId, const FileChannelRecord& record) override;
  void SetIncomingChannelPath(int peerId, int channelId, const std::string& path) override;
  void SetIncomingChannelProgress(int peerId, int channelId, int position, float rate) override;
  void SetIncomingChannelAddress(int peerId, int channelId, const PeerAddress& address) override;
  void GetIncomingChannel(int peerId, int channelId, FileChannelRecord* out) override;
  void RemoveIncomingChannel(int peerId, int channelId) override;
  void RemoveIncomingChannels(int peerId) override;
  bool HasOutgoingChannel(int peerId, int channelId) override;
  bool IsOutgoingChannelReady(int peerId, int channelId) override;
  bool HasIncomingChannel(int peerId, int channelId) override;
  bool IsIncomingChannelReady(int peerId, int channelId) override;

  bool IsTransferLimitReached(int peerId) override;
  void CountTransfer(int peerId, int channelId, bool outgoing, bool start) override;
  void QueuePendingTransfer(int peerId, const PendingTransfer& transfer) override;
  void RemovePendingTransfer(int peerId, int channelId, short kind) override;
  int PopPendingTransfer(int peerId, PendingTransfer* out) override;

  void SetLinkState(P2PLinkParams params) override;
  bool IsLinkReached(int peerId) override;
  bool IsLinkFailed(int peerId) override;
  bool IsLinkPending(int peerId) override;
  bool GetLinkState(int peerId, P2PLinkState* out) override;
  void SetLinkReached(int peerId, int ip, int port) override;
  void ClearLinkStates2() override;
  void ResetLinkState(int peerId) override;
  bool CountLinkProbe(int peerId, P2PLinkState* out) override;
  void SetLinkFailed(int peerId) override;

  int GetFirstMcuServer(McuServerInfo* out) override;
  unsigned GetNextMcuServer(unsigned index, McuServerInfo* out) override;
  void SetMcuServers(const McuServerInfo& server) override;

  NatInfo GetNatInfo() override;
  void SetNatAddress(int natIp, short natUdpPort) override;
  void SetNatAddress2(int natIp, short natUdpPort) override;
  void SetLocalIp(int ip) override;
  int GetLocalIp() override;
  void SetLocalUdpPort(short port) override;
  short GetLocalUdpPort() override;
  short GetNatType() override;
  void SetNatType(short natType) override;
  void SetNatUdpPort(short port) override;
  short GetNatUdpPort() override;
  bool GetUpnpFlag() override;

 private:
  // Peer (or group) id -> channel id -> record, under its own lock held for each whole
  // operation. The one form of the outgoing, incoming and file-server tables.
  class ChannelTable {
   public:
    void Set(int id, int channelId, const FileChannelRecord& record);
    // A copy into *out (when not null); a missing record is created with defaults first.
    void Get(int id, int channelId, FileChannelRecord* out);
    // change(record) on the record, created with defaults when missing.
    template <class Change>
    void Update(int id, int channelId, Change change) {
      CAutoLock lock(&lock_);
      change(records_[id][channelId]);
    }
    bool Has(int id, int channelId);
    bool IsReady(int id, int channelId);
    // Some record of `id` carries this file name.
    bool HasFileNamed(int id, const std::string& fileName);
    // The channel of the first record of `id` for which match(record) holds; 0 when none does.
    template <class Match>
    int FindChannel(int id, Match match) {
      CAutoLock lock(&lock_);
      auto owner = records_.find(id);
      if (owner == records_.end()) return 0;
      for (const auto& [channelId, record] : owner->second) {
        if (match(record)) return channelId;
      }
      return 0;
    }
    // visit(channelId, record) for every record of `id`, in channel order.
    template <class Visit>
    void ForEachOf(int id, Visit visit) {
      CAutoLock lock(&lock_);
      auto owner = records_.find(id);
      if (owner == records_.end()) return;
      for (const auto& [channelId, record] : owner->second) visit(channelId, record);
    }
    void Remove(int id, int channelId);
    // Every record of `id`, and its entry.
    void RemoveAll(int id);

   private:
    // The record, or null; creates nothing.
    const FileChannelRecord* Find(int id, int channelId) const VELOTRIX_REQUIRES(lock_);

    CCritSec lock_;
    std::map<int, std::map<int, FileChannelRecord>> records_ VELOTRIX_GUARDED_BY(lock_);
  };

  // The record of the peer's call, created all zero when missing.
  CallInfo& Call(int peerId) VELOTRIX_REQUIRES(callLock_);
  // The file-server table of the kind: user uploads or downloads for 3, the shared table of every
  // other kind.
  ChannelTable& ServerTable(short kind, bool upload);
  // The link record of the peer, or null.
  P2PLinkState* Link(int peerId) VELOTRIX_REQUIRES(linkLock_);

  const std::shared_ptr<CacheLinks> links_;  // never null

  CCritSec callLock_;
  std::map<int, CallInfo> calls_ VELOTRIX_GUARDED_BY(callLock_);
  // The call or offer followed with each peer since its first offer (ICacheP2P's call ends).
  struct FollowedCall {
    CallPhase phase = CallPhase::kOfferReceived;
    bool shown = false;    // the user interface knows the call (the user's offers always)
    bool isVideo = false;  // of the offer in kOfferMade and kOfferReceived
    // The user's offer, sent, was replaced by the peer's that stands: it is to be withdrawn.
    bool ownOfferOut = false;
    bool ownIsVideo = false;  // the kind of that offer
    // In kOfferMade: the peer's offer crossed the user's and yielded, and the peer's hang-up that
    // withdraws it has not come yet.
    bool peerWithdrawalDue = false;
    // The user's side ended a call the peer could end too (it ran, or the peer's offer waited),
    // and nothing of the peer's came since: the peer's own hang-up of it may still be on its way,
    // behind the user's next offer, which it does not end.
    bool peerEndMayCross = false;
  };
  std::map<int, FollowedCall> followedCalls_ VELOTRIX_GUARDED_BY(callLock_);

  ChannelTable outgoing_;
  ChannelTable incoming_;
  ChannelTable serverUploads_;    // kind 3
  ChannelTable serverDownloads_;  // kind 3
  ChannelTable otherKinds_;       // uploads and downloads of every other kind

  CCritSec transferCountLock_;
  // Running transfers per peer; an entry is never removed, even at 0.
  std::map<int, int> transferCounts_ VELOTRIX_GUARDED_BY(transferCountLock_);

  CCritSec pendingLock_;
  std::map<int, std::deque<PendingTransfer>> pending_ VELOTRIX_GUARDED_BY(pendingLock_);

  CCritSec linkLock_;
  std::map<int, P2PLinkState> linkStates_ VELOTRIX_GUARDED_BY(linkLock_);

  CCritSec relayLock_;
  std::vector<McuServerInfo> relays_ VELOTRIX_GUARDED_BY(relayLock_);  // arrival order

  // The own NAT data, each field written and read as a whole.
  std::atomic<uint32_t> localIp_{0};
  std::atomic<uint32_t> natIp_{0};
  std::atomic<uint16_t> localUdpPort_{0};
  std::atomic<uint16_t> natUdpPort_{0};
  std::atomic<uint16_t> natType_{0};
  std::atomic<uint8_t> upnp_{0};  // nothing sets it
};

}  // namespace velotrix
