// NullCacheP2P: the peer-to-peer blackboard that holds nothing. The peer layer reads it while the
// data manager has none (no cache root, or none made for the session yet), and tests of other
// parts derive small fakes from it, overriding what they look at. Every setter does nothing, every
// getter answers as a blackboard that holds nothing (false, 0, empty records), and the call
// bookkeeping lets each call take its plain road (an offer is followed and shown, an answer and a
// running call stand, an end is not followed). Stateless, so safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "stowbase/cache_p2p.h"

namespace velotrix {

// There are no data members, so a value passed to a setter never comes back from the matching
// getter. A derived fake that needs it back must override both sides and hold the value itself.
// Each method is marked override, so a changed signature in ICacheP2P stops the build here instead
// of silently leaving a method that no longer overrides anything.
class NullCacheP2P : public ICacheP2P {
 public:
  void ClearLinkStates() override {}
  void SetCallChannelIds(int peerId, const McuCallInfo& info) override {}
  // Writes nothing: *out keeps whatever the caller put there, so a caller that reads it afterwards
  // must have initialised it.
  void GetCallChannelIds(int peerId, McuCallInfo* out) override {}
  void SetLocalMcuInfo(int peerId, const McuCallInfo& info) override {}
  // Assigns a whole default record, which wipes values left in a reused *out. The pointer is
  // dereferenced unchecked and must not be null.
  void GetLocalMcuInfo(int peerId, McuCallInfo* out) override { *out = McuCallInfo(); }
  void SetLocalAudioMcu(int peerId, const McuAddress& address) override {}
  void SetLocalVideoMcu(int peerId, const McuAddress& address) override {}
  void SetPeerMcuInfo(int peerId, const McuCallInfo& info) override {}
  void GetPeerMcuInfo(int peerId, McuCallInfo* out) override { *out = McuCallInfo(); }
  void SetPeerAudioMcu(int peerId, const McuAddress& address) override {}
  void SetPeerVideoMcu(int peerId, const McuAddress& address) override {}
  void RemoveCall(int peerId) override {}
  // Hands back a default record and notes no start, so a later GetCallInfo for the same peer still
  // gives a blank one.
  CallInfo MarkCallStart(int peerId) override { return CallInfo(); }
  CallInfo MarkCallEnd(int peerId) override { return CallInfo(); }
  void GetCallInfo(int peerId, CallInfo* out) override { *out = CallInfo(); }
  // The answer is the same for each peer, direction and id, and nothing is remembered. A second
  // offer to the same peer is therefore followed just like the first.
  OfferTaken OfferCall(int peerId, bool made, bool isVideo, int ownId) override {
    return OfferTaken::kFollowed;
  }
  // Only show is named; the other members of ReceivedOffer take their default values.
  ReceivedOffer ShowReceivedOffer(int peerId) override { return {.show = true}; }
  bool AnswerCall(int peerId) override { return true; }
  bool IsCallRunning(int peerId) override { return true; }
  // Stays true even after AnswerCall, EndCall or RemoveCall, since none of them leaves a trace. A
  // fake that must see an offer being used up has to override this together with those calls.
  bool IsOfferWaiting(int peerId) override { return true; }
  // The result depends on kind alone; peerId plays no part.
  CallEndResult EndCall(int peerId, CallEndKind kind) override { return UnfollowedCallEnd(kind); }
  void SetServerUpload(short kind, int id, int channelId,
                       const FileChannelRecord& record) override {}
  void GetServerUpload(short kind, int id, int channelId, FileChannelRecord* out) override {
    *out = FileChannelRecord();
  }
  void SetServerUploadText(short kind, int id, int channelId, const std::string& name) override {}
  void SetServerUploadProgress(short kind, int id, int channelId, int position,
                               float rate) override {}
  void RemoveServerUpload(short kind, int id, int channelId) override {}
  void SetServerDownload(short kind, int id, int channelId,
                         const FileChannelRecord& record) override {}
  void GetServerDownload(short kind, int id, int channelId, FileChannelRecord* out) override {
    *out = FileChannelRecord();
  }
  void SetServerDownloadProgress(short kind, int id, int channelId, int position,
                                 float rate) override {}
  void SetServerDownloadPath(short kind, int id, int channelId, const std::string& path) override {}
  bool IsServerDownloadReady(int peerId, int channelId) override { return false; }
  void RemoveServerDownload(short kind, int id, int channelId) override {}
  // Empties the caller's list before returning 0, so entries from an earlier search cannot be
  // mistaken for downloads replaced by this offer. The list must not be null.
  int FindServerDownload(short kind, int id, const FileChannelRecord& offer,
                         std::vector<int>* replaced) override {
    replaced->clear();
    return 0;
  }
  bool IsFileOffered(int peerId, const std::string& fileName) override { return false; }
  void SetOutgoingChannel(int peerId, int channelId, const FileChannelRecord& record) override {}
  void SetOutgoingChannelProgress(int peerId, int channelId, int position, float rate) override {}
  void SetOutgoingChannelAddress(int peerId, int channelId, const PeerAddress& address) override {}
  void GetOutgoingChannel(int peerId, int channelId, FileChannelRecord* out) override {
    *out = FileChannelRecord();
  }
  void RemoveOutgoingChannel(int peerId, int channelId) override {}
  void RemoveOutgoingChannels(int peerId) override {}
  void SetIncomingChannel(int peerId, int channelId, const FileChannelRecord& record) override {}
  void SetIncomingChannelPath(int peerId, int channelId, const std::string& path) override {}
  void SetIncomingChannelProgress(int peerId, int channelId, int position, float rate) override {}
  void SetIncomingChannelAddress(int peerId, int channelId, const PeerAddress& address) override {}
  void GetIncomingChannel(int peerId, int channelId, FileChannelRecord* out) override {
    *out = FileChannelRecord();
  }
  void RemoveIncomingChannel(int peerId, int channelId) override {}
  void RemoveIncomingChannels(int peerId) override {}
  bool HasOutgoingChannel(int peerId, int channelId) override { return false; }
  bool IsOutgoingChannelReady(int peerId, int channelId) override { return false; }
  bool HasIncomingChannel(int peerId, int channelId) override { return false; }
  // Independent of CountTransfer: however many starts are counted, the limit is never reported as
  // reached.
  bool IsTransferLimitReached(int peerId) override { return false; }
  void CountTransfer(int peerId, int channelId, bool outgoing, bool start) override {}
  void QueuePendingTransfer(int peerId, const PendingTransfer& transfer) override {}
  void RemovePendingTransfer(int peerId, int channelId, short kind) override {}
  // Returns 0 and leaves *out untouched, even straight after QueuePendingTransfer, so the return
  // value must be checked before the record is used.
  int PopPendingTransfer(int peerId, PendingTransfer* out) override { return 0; }
  bool IsIncomingChannelReady(int peerId, int channelId) override { return false; }
  void SetLinkState(P2PLinkParams params) override {}
  // This and the next two queries are all false at once, also after SetLinkReached or
  // SetLinkFailed. A link that is not reached is thus not necessarily failed or pending.
  bool IsLinkReached(int peerId) override { return false; }
  bool IsLinkFailed(int peerId) override { return false; }
  bool IsLinkPending(int peerId) override { return false; }
  // False comes with *out unwritten; CountLinkProbe behaves the same way.
  bool GetLinkState(int peerId, P2PLinkState* out) override { return false; }
  void SetLinkReached(int peerId, int ip, int port) override {}
  void ClearLinkStates2() override {}
  NatInfo GetNatInfo() override { return NatInfo(); }
  void ResetLinkState(int peerId) override {}
  bool CountLinkProbe(int peerId, P2PLinkState* out) override { return false; }
  void SetLinkFailed(int peerId) override {}
  // The -1 comes without a record: *out is not written.
  int GetFirstMcuServer(McuServerInfo* out) override { return -1; }
  // Goes through the virtual GetFirstMcuServer, so a fake that overrides only that one changes
  // both answers. The index is ignored, so each index then gives the same result. Without an
  // override, -1 becomes the largest unsigned value, 4294967295 where unsigned has 32 bits, and
  // casting it back to int gives -1 again.
  unsigned GetNextMcuServer(unsigned index, McuServerInfo* out) override {
    return static_cast<unsigned>(GetFirstMcuServer(out));
  }
  void SetMcuServers(const McuServerInfo& server) override {}
  void SetNatAddress(int natIp, short natUdpPort) override {}
  void SetNatAddress2(int natIp, short natUdpPort) override {}
  void SetLocalIp(int ip) override {}
  int GetLocalIp() override { return 0; }
  void SetLocalUdpPort(short port) override {}
  short GetLocalUdpPort() override { return 0; }
  short GetNatType() override { return 0; }
  void SetNatType(short natType) override {}
  void SetNatUdpPort(short port) override {}
  short GetNatUdpPort() override { return 0; }
  bool GetUpnpFlag() override { return false; }
};

}  // namespace velotrix
