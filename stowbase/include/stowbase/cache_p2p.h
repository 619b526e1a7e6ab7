// ICacheP2P: the peer-to-peer blackboard through which the server library, the Switch and the
// peer-to-peer library share the state of calls and file transfers: relay set-ups of calls, file
// channel records, offline-file transfers through the file server, per-peer transfer slots, the
// direct-link attempt with each peer, the relay servers and the own NAT data. Memory only; lost at
// log-out. Each table is guarded by its own lock; any thread may call it. Every record goes in and
// comes out as a copy: nothing hands out a pointer into the blackboard.
//
// Every operation is pure; NullCacheP2P (stowbase/null_cache_p2p.h) answers as a blackboard
// that holds nothing, for the peer layer while no blackboard exists and for small fakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stowbase/message_records.h"

namespace velotrix {

// One relay endpoint: three IPv4 addresses (as the packets carry them) and a port.
struct McuAddress {
  uint32_t ip0 = 0;
  uint32_t ip1 = 0;
  uint32_t ip2 = 0;
  uint16_t port = 0;
};

// One relay (MCU) server of the server's list.
struct McuServerInfo {
  uint32_t ip0 = 0;
  uint32_t ip1 = 0;
  uint32_t ip2 = 0;
  uint16_t port = 0;
};

// The relay set-up of one side of an audio/video call. All 0 for a peer without a call.
struct McuCallInfo {
  uint16_t callType = 0;  // 1 video, 2 audio
  uint32_t audioChannelId = 0;
  uint32_t videoChannelId = 0;
  uint32_t audioMcuIp0 = 0;
  uint32_t audioMcuIp1 = 0;
  uint32_t audioMcuIp2 = 0;
  uint16_t audioMcuPort = 0;
  uint32_t videoMcuIp0 = 0;
  uint32_t videoMcuIp1 = 0;
  uint32_t videoMcuIp2 = 0;
  uint16_t videoMcuPort = 0;
};

// One call with one peer. All zero when new.
struct CallInfo {
  uint32_t audioChannelId = 0;
  uint32_t videoChannelId = 0;
  McuCallInfo local;       // the own relay set-up
  McuCallInfo peer;        // the peer's, from the server
  uint32_t startTime = 0;  // seconds since 1970; 0 before the call started
  uint32_t endTime = 0;    // seconds since 1970; 0 before it ended
};

// The phase of the one call or offer the blackboard follows with a peer, so that the call ends
// once, whichever of its ends comes first: the two sides' hang-ups cross on the way, and a stall
// or the peer going offline may end it at the same moment. No call is followed with a peer before
// its first offer.
enum class CallPhase : uint8_t {
  kOfferMade,      // the user's offer waits for the peer's answer
  kOfferReceived,  // the peer's offer waits for the user's answer
  kRunning,        // answered
  kEnded,          // its first end came
};

// Which offer stands when two users call each other at once: the offer of the smaller user id.
// Both sides apply it to the same two ids, so exactly one of the two offers rings: the blackboard
// to the offers it follows, the user interface to an offer shown while its own call waits.
inline bool OfferStands(uint32_t callerId, uint32_t otherCallerId) {
  return callerId < otherCallerId;
}

// What became of an offer the blackboard was told of (ICacheP2P::OfferCall).
enum class OfferTaken : uint8_t {
  kFollowed,  // it is the call followed with the peer from now on
  kYields,    // it crossed the other side's waiting offer, which stands: it is not followed
};

// What the Switch does with a received offer it is about to show (ICacheP2P::ShowReceivedOffer).
struct ReceivedOffer {
  bool show = false;  // the offer waits for the user's answer: it is shown now
  // The user's own offer that the received one replaced (it yielded) is still out: it is
  // withdrawn now, with the hang-up of its kind. Told once.
  bool withdrawOwn = false;
  bool ownIsVideo = false;
};

// One end of a call, by who ends it and how.
enum class CallEndKind : uint8_t {
  kHangUp,      // the user's hang-up: ends the call in every phase
  kReject,      // the user declines the peer's offer
  kPeerHangUp,  // ends the call in every phase, but for the peer's withdrawal of its offer
                // that yielded to the user's crossing one
  kPeerReject,  // the peer declines the user's offer
  kLost,        // the Switch's hang-up for the user (a stall, the peer gone offline): ends the
                // user's offer or a running call
};

// What one end of a call found.
enum class CallEnd : uint8_t {
  kFirst,         // it ends the call; also every end with a peer whose calls are not followed
  kFirstUnshown,  // it ends a received offer that the user interface was never shown
  kEndedBefore,   // another end came first
  kOtherCall,     // the call is in a phase this end does not end: the end is of another call
                  // (the peer's withdrawal of its offer that yielded to the user's, the peer's
                  // hang-up of the call the user ended just before, which reaches the user's
                  // next offer, a stall of a call that a new offer replaced)
};

// Whether an end found its call ended, or another call in its place: it does nothing of what a
// first end does (no word to the peer or the user interface, no record).
inline bool IsLateCallEnd(CallEnd end) {
  return end == CallEnd::kEndedBefore || end == CallEnd::kOtherCall;
}

// One end of a call as the blackboard took it, in one step: what it found and how the call's
// record tells of the end. A first hang-up (kFirst) of a call that started is kEndedAfterStart
// with the call's seconds (end time less start time); a reject is kRejected; every other end
// kEndedBeforeStart. `seconds` is 0 but for kEndedAfterStart.
struct CallEndResult {
  CallEnd end = CallEnd::kFirst;
  ChatHandleType handleType = ChatHandleType::kEndedBeforeStart;
  int32_t seconds = 0;
};

// What an end of `kind` finds where no blackboard follows calls: a first end of a call that
// never started.
inline CallEndResult UnfollowedCallEnd(CallEndKind kind) {
  CallEndResult result;
  if (kind == CallEndKind::kReject || kind == CallEndKind::kPeerReject) {
    result.handleType = ChatHandleType::kRejected;
  }
  return result;
}

// Where the peer side of a file channel can be reached.
struct PeerAddress {
  uint32_t ip0 = 0;
  uint32_t ip1 = 0;
  uint32_t ip2 = 0;
  uint16_t port = 0;
};

// One file transfer, peer to peer or through the file server (the server key in brackets).
// Constructed all zero or empty.
struct FileChannelRecord {
  uint32_t channelId = 0;  // ("filechannelid", "channelid")
  PeerAddress peerAddress;
  std::string fileName;  // without folder ("filename")
  uint32_t fileLength = 0;
  std::string localPath;      // where a received file is stored
  uint32_t type = 0;          // the kind of a peer-to-peer file: 1 a user's file, 2 a chat picture
  bool ready = false;         // the address or path is known, or the transfer holds a slot
  std::string fileMd5;        // lower-case hex MD5 of the content ("filemd5")
  float rate = 0;             // KB/s of the last progress report
  uint32_t position = 0;      // bytes transferred
  uint32_t remainTime = 0;    // an offline file's remaining time ("remaintime")
  std::string localFileName;  // the sender's local name of the file ("localfilename")
  uint32_t modifyTime = 0;
  bool isExe = false;  // the name ends with ".exe"
  // An offered file's offer: who offered it ("fromuid") and when ("time", seconds since 1970).
  // With localFileName they name the file on the server, which a download may resume.
  uint32_t offerFrom = 0;
  uint32_t offerTime = 0;
};

// Transfer kinds of PendingTransfer and of the file-server tables; the `type` of a
// msg.p2p.FileChannelKey. Unscoped, so that the kinds pass as the `short` of ICacheP2P; a kind
// read from a message may hold any other number.
enum TransferKind : int16_t {
  kTransferPeerFile = 1,     // a user's file sent peer to peer
  kTransferOfflineFile = 3,  // a user's file through the file server
  kTransferGroupFile = 4,    // a chat group's file, keyed by group id
};

// A transfer waiting for a free slot towards its peer.
struct PendingTransfer {
  int32_t peerId = 0;
  int32_t channelId = 0;
  int16_t kind = 0;  // kTransferPeerFile or kTransferOfflineFile
};

// Link states of P2PLinkState::state.
inline constexpr uint8_t kLinkPending = 0;
inline constexpr uint8_t kLinkReached = 1;
inline constexpr uint8_t kLinkFailed = 2;

// The attempt at a direct path to one peer.
struct P2PLinkState {
  uint32_t publicIp = 0;
  uint16_t publicPort = 0;
  uint32_t privateIp = 0;
  uint16_t privatePort = 0;
  uint8_t state = kLinkPending;
  uint8_t probeCount = 0;  // probe rounds made; stays at 255 once there
  uint8_t upnp = 0;        // the peer's flag
};

// A peer's NAT data from its P2P start message, for SetLinkState.
struct P2PLinkParams {
  int32_t peerId = 0;
  uint32_t publicIp = 0;     // "natip"
  uint16_t publicPort = 0;   // "natudpport"
  uint32_t privateIp = 0;    // "localip"
  uint16_t privatePort = 0;  // "localudpport"
  uint8_t upnp = 0;
};

// The process's own addresses as peers see them.
struct NatInfo {
  uint32_t localIp = 0;
  uint32_t natIp = 0;
  uint16_t localUdpPort = 0;
  uint16_t natUdpPort = 0;
  uint16_t natType = 0;
  uint8_t upnp = 0;  // 0 or 1
};

class ICacheP2P {
 public:
  virtual ~ICacheP2P() = default;

  // ---- links: removes every link record ----
  virtual void ClearLinkStates() = 0;

  // ---- calls. Every call operation first creates the peer's record (all zero) when it has none,
  // the reads included. ----
  // The call's two channel ids from info's.
  virtual void SetCallChannelIds(int peerId, const McuCallInfo& info) = 0;
  // The call's two channel ids into out's; the other fields of *out untouched.
  virtual void GetCallChannelIds(int peerId, McuCallInfo* out) = 0;
  virtual void SetLocalMcuInfo(int peerId, const McuCallInfo& info) = 0;
  virtual void GetLocalMcuInfo(int peerId, McuCallInfo* out) = 0;
  // One relay address (three addresses and the port) of the own side.
  virtual void SetLocalAudioMcu(int peerId, const McuAddress& address) = 0;
  virtual void SetLocalVideoMcu(int peerId, const McuAddress& address) = 0;
  virtual void SetPeerMcuInfo(int peerId, const McuCallInfo& info) = 0;
  virtual void GetPeerMcuInfo(int peerId, McuCallInfo* out) = 0;
  // One relay address of the peer's side (the peer's relay changed).
  virtual void SetPeerAudioMcu(int peerId, const McuAddress& address) = 0;
  virtual void SetPeerVideoMcu(int peerId, const McuAddress& address) = 0;
  virtual void RemoveCall(int peerId) = 0;
  // startTime (endTime) := now, seconds since 1970 cut to 32 bits; returns a copy of the record.
  virtual CallInfo MarkCallStart(int peerId) = 0;
  virtual CallInfo MarkCallEnd(int peerId) = 0;
  virtual void GetCallInfo(int peerId, CallInfo* out) = 0;

  // ---- call ends: the phase of the one call or offer followed with each peer, beside the call
  // records above (RemoveCall leaves it). Each is one step under the call lock, so that the
  // receive thread, which reads the peer's offers and ends, and the Switch, which makes the
  // user's, agree on which end of a call comes first. ----
  // An offer with the peer (`isVideo`: audio and video), made by the user (it counts as shown)
  // or received from the peer (shown once ShowReceivedOffer says so); `ownId` is the user's id.
  // It takes the place of whatever the peer's call was, unless it crosses the other side's offer
  // that waits for its answer: then the offer of the smaller id stands (OfferStands). A received
  // offer that stands replaces the user's, which is to be withdrawn (ShowReceivedOffer tells);
  // one that yields is dropped. A user's offer that yields is not to be sent; so is one made once
  // the peer's waiting offer was shown, whatever the ids: the user interface took its own call,
  // placed before it saw that offer, for the crossing and shows the peer's as the one that stands.
  virtual OfferTaken OfferCall(int peerId, bool made, bool isVideo, int ownId) = 0;
  // The peer's offer is about to be shown: `show`, and from now on it counts as shown, when it
  // waits for the user's answer and was not shown yet, or when no call is followed with the peer;
  // not when it ended before (its hang-up came first) or it was shown already. Also, once, the
  // user's own offer it replaced, to be withdrawn whether the offer is shown or not.
  virtual ReceivedOffer ShowReceivedOffer(int peerId) = 0;
  // An offer waiting for its answer runs from now on (and counts as shown): true then, and for a
  // call that runs already; false for an offer or call that ended, or none followed.
  virtual bool AnswerCall(int peerId) = 0;
  // Whether the call with the peer runs (answered, and not ended): the one state in which its
  // channels may be made and the microphone or camera opened.
  virtual bool IsCallRunning(int peerId) = 0;
  // Whether the peer's offer waits for the user's answer (neither answered nor ended), or no
  // call is followed with the peer: an offer read by the user interface after its end is not.
  virtual bool IsOfferWaiting(int peerId) = 0;
  // One end of the peer's call: what it found and the record it makes (CallEndResult); a first
  // end leaves the call ended, and a first hang-up (kFirst) sets the call's endTime to now. Once
  // the user's side ended a running call or declined the peer's offer, one hang-up of the peer's
  // that reaches the user's next offer before any other word of the peer's is of the ended call.
  virtual CallEndResult EndCall(int peerId, CallEndKind kind) = 0;

  // ---- offline files through the file server. Kind 3 selects the user upload or download
  // table, every other kind one table shared by uploads and downloads (4: a group's files, keyed
  // by group id). ----
  virtual void SetServerUpload(short kind, int id, int channelId,
                               const FileChannelRecord& record) = 0;
  // A copy of the record into *out; a missing record is created with defaults and copied.
  virtual void GetServerUpload(short kind, int id, int channelId, FileChannelRecord* out) = 0;
  // The upload record's localFileName.
  virtual void SetServerUploadText(short kind, int id, int channelId, const std::string& name) = 0;
  // position := bytes transferred, rate := KB/s.
  virtual void SetServerUploadProgress(short kind, int id, int channelId, int position,
                                       float rate) = 0;
  virtual void RemoveServerUpload(short kind, int id, int channelId) = 0;
  virtual void SetServerDownload(short kind, int id, int channelId,
                                 const FileChannelRecord& record) = 0;
  virtual void GetServerDownload(short kind, int id, int channelId, FileChannelRecord* out) = 0;
  virtual void SetServerDownloadProgress(short kind, int id, int channelId, int position,
                                         float rate) = 0;
  // localPath := path and ready.
  virtual void SetServerDownloadPath(short kind, int id, int channelId,
                                     const std::string& path) = 0;
  // Kind 3 only: the download record exists and is ready.
  virtual bool IsServerDownloadReady(int peerId, int channelId) = 0;
  virtual void RemoveServerDownload(short kind, int id, int channelId) = 0;
  // The download records of (kind, id) that `offer` names again: those offered by its sender
  // (offerFrom) under the server's name (localFileName). Returns the channel of the one that is
  // the same offer, of the same size (fileLength) and offer time (offerTime), 0 when none is; the
  // channels of the others (a name the server gave out again, for another file) go into
  // *replaced (cleared first; not null). Nothing is found for an empty name or a sender 0.
  virtual int FindServerDownload(short kind, int id, const FileChannelRecord& offer,
                                 std::vector<int>* replaced) = 0;

  // ---- peer-to-peer file channels, outgoing and incoming ----
  // Some outgoing record of the peer carries this file name.
  virtual bool IsFileOffered(int peerId, const std::string& fileName) = 0;
  virtual void SetOutgoingChannel(int peerId, int channelId, const FileChannelRecord& record) = 0;
  virtual void SetOutgoingChannelProgress(int peerId, int channelId, int position, float rate) = 0;
  // peerAddress := address and ready.
  virtual void SetOutgoingChannelAddress(int peerId, int channelId, const PeerAddress& address) = 0;
  // A copy; a missing record is created with defaults and copied.
  virtual void GetOutgoingChannel(int peerId, int channelId, FileChannelRecord* out) = 0;
  virtual void RemoveOutgoingChannel(int peerId, int channelId) = 0;
  // Every record of the peer, and the peer's entry.
  virtual void RemoveOutgoingChannels(int peerId) = 0;
  virtual void SetIncomingChannel(int peerId, int channelId, const FileChannelRecord& record) = 0;
  // localPath := path and ready (the user accepted the file).
  virtual void SetIncomingChannelPath(int peerId, int channelId, const std::string& path) = 0;
  virtual void SetIncomingChannelProgress(int peerId, int channelId, int position, float rate) = 0;
  virtual void SetIncomingChannelAddress(int peerId, int channelId, const PeerAddress& address) = 0;
  virtual void GetIncomingChannel(int peerId, int channelId, FileChannelRecord* out) = 0;
  virtual void RemoveIncomingChannel(int peerId, int channelId) = 0;
  virtual void RemoveIncomingChannels(int peerId) = 0;
  virtual bool HasOutgoingChannel(int peerId, int channelId) = 0;
  virtual bool IsOutgoingChannelReady(int peerId, int channelId) = 0;
  virtual bool HasIncomingChannel(int peerId, int channelId) = 0;

  // ---- transfer slots per peer ----
  // The peer has a count of running transfers and it has reached the configured maximum.
  virtual bool IsTransferLimitReached(int peerId) = 0;
  // start: the peer's count + 1 and the channel's record (outgoing channel when outgoing, else
  // the user upload) becomes ready, created when missing. Not start: a counted peer's count - 1.
  virtual void CountTransfer(int peerId, int channelId, bool outgoing, bool start) = 0;
  virtual void QueuePendingTransfer(int peerId, const PendingTransfer& transfer) = 0;
  // Removes the first entry of the peer's queue with this channel id and kind.
  virtual void RemovePendingTransfer(int peerId, int channelId, short kind) = 0;
  // 1 with the oldest entry of the peer's queue taken out into *out; 0 when the queue is empty.
  virtual int PopPendingTransfer(int peerId, PendingTransfer* out) = 0;
  virtual bool IsIncomingChannelReady(int peerId, int channelId) = 0;

  // ---- links ----
  // The peer's record gets the addresses, ports and upnp flag, state pending and no probes.
  virtual void SetLinkState(P2PLinkParams params) = 0;
  virtual bool IsLinkReached(int peerId) = 0;
  virtual bool IsLinkFailed(int peerId) = 0;
  virtual bool IsLinkPending(int peerId) = 0;
  // True with a copy of the peer's link record in *out (when out is not null); false, *out
  // untouched, when the peer has none.
  virtual bool GetLinkState(int peerId, P2PLinkState* out) = 0;
  // When the peer has a record: state reached, and publicPort := port when ip is its publicIp.
  virtual void SetLinkReached(int peerId, int ip, int port) = 0;
  virtual void ClearLinkStates2() = 0;
  // A copy of the own NAT data.
  virtual NatInfo GetNatInfo() = 0;
  // When the peer has a record: state pending and probe count 0.
  virtual void ResetLinkState(int peerId) = 0;
  // One probe round of the peer-to-peer hub, made as one step under the link lock: the probe
  // count grows by one (it stops at 255); when it had already reached 3, the link becomes failed
  // unless it is reached. True with a copy of the record after the change in *out (when out is not
  // null); false, nothing changed, when the peer has no record. The hub probes while the copy's
  // probeCount is at most 3.
  virtual bool CountLinkProbe(int peerId, P2PLinkState* out) = 0;
  // When the peer has a record: state failed.
  virtual void SetLinkFailed(int peerId) = 0;

  // ---- relay servers ----
  // -1 when the list is empty; otherwise the first server into *out and 0.
  virtual int GetFirstMcuServer(McuServerInfo* out) = 0;
  // The server after `index` into *out and index + 1; after the last, GetFirstMcuServer.
  virtual unsigned GetNextMcuServer(unsigned index, McuServerInfo* out) = 0;
  // Appends one relay server.
  virtual void SetMcuServers(const McuServerInfo& server) = 0;

  // ---- own NAT data ----
  // The public address and port (SetNatAddress from the peer-to-peer library's address query,
  // SetNatAddress2 from the server's answer; the same operation).
  virtual void SetNatAddress(int natIp, short natUdpPort) = 0;
  virtual void SetNatAddress2(int natIp, short natUdpPort) = 0;
  // The local address of the server connection.
  virtual void SetLocalIp(int ip) = 0;
  virtual int GetLocalIp() = 0;
  virtual void SetLocalUdpPort(short port) = 0;
  virtual short GetLocalUdpPort() = 0;
  virtual short GetNatType() = 0;
  virtual void SetNatType(short natType) = 0;
  virtual void SetNatUdpPort(short port) = 0;
  virtual short GetNatUdpPort() = 0;
  // The own upnp flag; nothing sets it, so false.
  virtual bool GetUpnpFlag() = 0;
};

}  // namespace velotrix
