/*
 * Keeps, per peer or group, the state that calls, file transfers and direct links need between
 * network events. A call lives in two maps under one lock: calls_ holds addresses, channel ids and
 * times, while followedCalls_ holds the phase that OfferCall, ShowReceivedOffer, AnswerCall and
 * EndCall move along. File channels share one table type, whose ready flag is raised by an
 * address, a path or CountTransfer. Transfers over the limit can wait in a queue per peer until
 * PopPendingTransfer hands them out. Links start pending through SetLinkState and become reached
 * or failed as datagrams arrive or probes run out.
 */
#include "cache/cache_p2p_impl.h"

#include <algorithm>
#include <limits>

#include "platform/clock.h"

namespace velotrix {
namespace {

// Probe rounds the hub makes before it gives a link up.
constexpr uint8_t kProbeRounds = 3;

// The clock's seconds since 1970, cut to 32 bits as the call records keep them.
uint32_t NowSeconds() { return static_cast<uint32_t>(platform::UnixTimeSeconds()); }

// Whether an end of `kind` ends a call in `phase`, one not ended yet: the user's hang-up and the
// peer's end the call in every phase (the other side ends its call on any hang-up), the Switch's
// own end (a stall, the peer gone offline) the user's offer or a running call, a rejection the
// other side's offer.
bool EndsPhase(CallEndKind kind, CallPhase phase) {
  switch (kind) {
    case CallEndKind::kHangUp:
    case CallEndKind::kPeerHangUp:
      return phase == CallPhase::kOfferMade || phase == CallPhase::kOfferReceived ||
             phase == CallPhase::kRunning;
    case CallEndKind::kLost:
      return phase == CallPhase::kOfferMade || phase == CallPhase::kRunning;
    case CallEndKind::kReject:
      return phase == CallPhase::kOfferReceived;
    case CallEndKind::kPeerReject:
      return phase == CallPhase::kOfferMade;
  }
  // Reached when `kind` matches no case above; such an end leaves the call as it is.
  return false;
}

// Overwrites the audio relay fields alone, so the video relay and the channel ids in the same
// record survive. That lets the two relays arrive in either order.
void SetAudioRelay(McuCallInfo& call, const McuAddress& address) {
  call.audioMcuIp0 = address.ip0;
  call.audioMcuIp1 = address.ip1;
  call.audioMcuIp2 = address.ip2;
  call.audioMcuPort = address.port;
}

void SetVideoRelay(McuCallInfo& call, const McuAddress& address) {
  call.videoMcuIp0 = address.ip0;
  call.videoMcuIp1 = address.ip1;
  call.videoMcuIp2 = address.ip2;
  call.videoMcuPort = address.port;
}

// Leaves `ready` as it was: progress alone does not make a channel ready. The cast turns a
// negative position into a large one, -1 into 4294967295.
void SetProgress(FileChannelRecord& record, int position, float rate) {
  record.position = static_cast<uint32_t>(position);
  record.rate = rate;
}

// Raises `ready` together with the address, under the table lock held by Update, so a reader that
// finds the channel ready also finds its address.
void SetAddress(FileChannelRecord& record, const PeerAddress& address) {
  record.peerAddress = address;
  record.ready = true;
}

// A known local path makes a channel ready just as a peer address does; IsReady cannot tell which
// of the two came.
void SetPath(FileChannelRecord& record, const std::string& path) {
  record.localPath = path;
  record.ready = true;
}

}  // namespace

// IsTransferLimitReached dereferences links_ without a check, so a null pointer given here would
// show up only at that later call.
CCacheP2P::CCacheP2P(std::shared_ptr<CacheLinks> links) : links_(std::move(links)) {}

CCacheP2P::~CCacheP2P() = default;

// ---- channel tables ----

void CCacheP2P::ChannelTable::Set(int id, int channelId, const FileChannelRecord& record) {
  // Replaces the whole record, including progress and `ready`. A caller that wants to keep those
  // has to use Update.
  CAutoLock lock(&lock_);
  records_[id][channelId] = record;
}

void CCacheP2P::ChannelTable::Get(int id, int channelId, FileChannelRecord* out) {
  CAutoLock lock(&lock_);
  // operator[] inserts the missing record even when `out` is null, so Has answers true after a
  // mere Get. Use Has or IsReady first where existence matters.
  const FileChannelRecord& record = records_[id][channelId];
  if (out != nullptr) *out = record;
}

// The pointer leads into the map and is good only while lock_ is held, so the callers reduce it to
// a bool before they return.
const FileChannelRecord* CCacheP2P::ChannelTable::Find(int id, int channelId) const {
  auto owner = records_.find(id);
  if (owner == records_.end()) return nullptr;
  auto channel = owner->second.find(channelId);
  return channel == owner->second.end() ? nullptr : &channel->second;
}

bool CCacheP2P::ChannelTable::Has(int id, int channelId) {
  CAutoLock lock(&lock_);
  return Find(id, channelId) != nullptr;
}

bool CCacheP2P::ChannelTable::IsReady(int id, int channelId) {
  CAutoLock lock(&lock_);
  const FileChannelRecord* record = Find(id, channelId);
  return record != nullptr && record->ready;
}

bool CCacheP2P::ChannelTable::HasFileNamed(int id, const std::string& fileName) {
  CAutoLock lock(&lock_);
  auto owner = records_.find(id);
  if (owner == records_.end()) return false;
  // Compares fileName exactly, case included, and not localFileName, which is a separate field.
  return std::any_of(owner->second.begin(), owner->second.end(),
                     [&fileName](const auto& entry) { return entry.second.fileName == fileName; });
}

void CCacheP2P::ChannelTable::Remove(int id, int channelId) {
  CAutoLock lock(&lock_);
  auto owner = records_.find(id);
  // The inner map stays behind even when its last channel goes; RemoveAll is what drops the entry
  // of the id.
  if (owner != records_.end()) owner->second.erase(channelId);
}

void CCacheP2P::ChannelTable::RemoveAll(int id) {
  CAutoLock lock(&lock_);
  records_.erase(id);
}

// ---- calls ----

CallInfo& CCacheP2P::Call(int peerId) { return calls_[peerId]; }

// Takes only the two channel ids out of `info`. They are kept beside the local and peer halves of
// the record, so replacing either half does not change them.
void CCacheP2P::SetCallChannelIds(int peerId, const McuCallInfo& info) {
  CAutoLock lock(&callLock_);
  CallInfo& call = Call(peerId);
  call.audioChannelId = info.audioChannelId;
  call.videoChannelId = info.videoChannelId;
}

void CCacheP2P::GetCallChannelIds(int peerId, McuCallInfo* out) {
  CAutoLock lock(&callLock_);
  // Call() comes before the null test, so asking about an unknown peer creates its record. In *out
  // only the two ids are written.
  const CallInfo& call = Call(peerId);
  if (out == nullptr) return;
  out->audioChannelId = call.audioChannelId;
  out->videoChannelId = call.videoChannelId;
}

void CCacheP2P::SetLocalMcuInfo(int peerId, const McuCallInfo& info) {
  CAutoLock lock(&callLock_);
  // Replaces the whole local half, relay addresses included. SetLocalAudioMcu and SetLocalVideoMcu
  // therefore have to come after this call, or their addresses are overwritten.
  Call(peerId).local = info;
}

void CCacheP2P::GetLocalMcuInfo(int peerId, McuCallInfo* out) {
  CAutoLock lock(&callLock_);
  const CallInfo& call = Call(peerId);
  if (out != nullptr) *out = call.local;
}

void CCacheP2P::SetLocalAudioMcu(int peerId, const McuAddress& address) {
  CAutoLock lock(&callLock_);
  SetAudioRelay(Call(peerId).local, address);
}

void CCacheP2P::SetLocalVideoMcu(int peerId, const McuAddress& address) {
  CAutoLock lock(&callLock_);
  SetVideoRelay(Call(peerId).local, address);
}

void CCacheP2P::SetPeerMcuInfo(int peerId, const McuCallInfo& info) {
  CAutoLock lock(&callLock_);
  Call(peerId).peer = info;
}

void CCacheP2P::GetPeerMcuInfo(int peerId, McuCallInfo* out) {
  CAutoLock lock(&callLock_);
  const CallInfo& call = Call(peerId);
  if (out != nullptr) *out = call.peer;
}

void CCacheP2P::SetPeerAudioMcu(int peerId, const McuAddress& address) {
  CAutoLock lock(&callLock_);
  // Changes the peer's half only; the local half keeps its own relay address, and the two may
  // differ.
  SetAudioRelay(Call(peerId).peer, address);
}

void CCacheP2P::SetPeerVideoMcu(int peerId, const McuAddress& address) {
  CAutoLock lock(&callLock_);
  SetVideoRelay(Call(peerId).peer, address);
}

void CCacheP2P::RemoveCall(int peerId) {
  CAutoLock lock(&callLock_);
  // Drops addresses and times but not the entry in followedCalls_, so the phase survives, and a
  // late end of a finished call is still recognised as such.
  calls_.erase(peerId);
}

CallInfo CCacheP2P::MarkCallStart(int peerId) {
  // The clock is read before the lock is taken, so callLock_ is not held across a call into the
  // platform.
  const uint32_t now = NowSeconds();
  CAutoLock lock(&callLock_);
  CallInfo& call = Call(peerId);
  // A nonzero startTime is what tells EndCall that the call really started and has a length.
  call.startTime = now;
  return call;
}

CallInfo CCacheP2P::MarkCallEnd(int peerId) {
  const uint32_t now = NowSeconds();
  CAutoLock lock(&callLock_);
  CallInfo& call = Call(peerId);
  // Stamps the time only. The followed phase does not change, so this does not stand in for
  // EndCall.
  call.endTime = now;
  return call;
}

void CCacheP2P::GetCallInfo(int peerId, CallInfo* out) {
  CAutoLock lock(&callLock_);
  const CallInfo& call = Call(peerId);
  if (out != nullptr) *out = call;
}

// ---- call ends ----

OfferTaken CCacheP2P::OfferCall(int peerId, bool made, bool isVideo, int ownId) {
  CAutoLock lock(&callLock_);
  // A fresh entry has the default phase kOfferReceived, which looks like a waiting offer of the
  // peer's. isNew keeps the crossing tests below from taking it for one.
  const auto [it, isNew] = followedCalls_.try_emplace(peerId);
  FollowedCall& call = it->second;
  // The peer's hang-up of an earlier call comes before its offer, or never.
  if (!made) call.peerEndMayCross = false;
  // The other side's offer still waits for its answer: the two offers crossed.
  const CallPhase otherWaits = made ? CallPhase::kOfferReceived : CallPhase::kOfferMade;
  // The offer being taken is described with its caller's id first. With own id 7 and peer 9, an
  // offer made passes (7, 9) to OfferStands and one received passes (9, 7).
  const uint32_t caller = static_cast<uint32_t>(made ? ownId : peerId);
  const uint32_t other = static_cast<uint32_t>(made ? peerId : ownId);
  // The peer's offer already shown stands over the user's made after it (see ICacheP2P).
  const bool shownBefore = made && call.shown;
  // On a yield the phase, `shown` and isVideo stay untouched, so the earlier offer goes on being
  // the one followed. Without a crossing, a new offer does not have to win anything and is
  // followed below.
  if (!isNew && call.phase == otherWaits && (shownBefore || !OfferStands(caller, other))) {
    // The peer withdraws its offer that yielded to the user's with a hang-up, which ends nothing.
    if (!made) call.peerWithdrawalDue = true;
    return OfferTaken::kYields;
  }
  // True only when the user's offer has just won over a waiting one of the peer's, whose
  // withdrawal will follow. In every other case an offer made clears a flag left over from an
  // earlier call.
  if (made) call.peerWithdrawalDue = !isNew && call.phase == otherWaits;
  if (!made && call.phase == CallPhase::kOfferMade) {
    // The user's offer went out and yields to this one: it is withdrawn when this one is shown.
    call.ownOfferOut = true;
    // Has to be saved here, because isVideo is overwritten with the kind of the peer's offer a few
    // lines below.
    call.ownIsVideo = call.isVideo;
  }
  // Whatever phase the entry had, kRunning and kEnded included, the offer restarts it from here.
  call.phase = made ? CallPhase::kOfferMade : CallPhase::kOfferReceived;
  // The user's own offer counts as shown at once; one received waits for ShowReceivedOffer.
  call.shown = made;
  call.isVideo = isVideo;
  return OfferTaken::kFollowed;
}

ReceivedOffer CCacheP2P::ShowReceivedOffer(int peerId) {
  CAutoLock lock(&callLock_);
  const auto it = followedCalls_.find(peerId);
  // A peer with no followed call has nothing to suppress the offer, so it is shown and there is
  // nothing to withdraw.
  if (it == followedCalls_.end()) return {.show = true};
  FollowedCall& call = it->second;
  ReceivedOffer offer;
  // Reported whatever the phase is now. If the peer hung up before its offer was shown, the offer
  // is not shown any more, yet the user's replaced offer still has to be withdrawn.
  offer.withdrawOwn = call.ownOfferOut;
  offer.ownIsVideo = call.ownIsVideo;
  // Cleared on reading, so the withdrawal is asked for once even if this method is called again.
  call.ownOfferOut = false;
  // A second call for the same offer finds `shown` set and does not ask to show it again.
  if (call.phase == CallPhase::kOfferReceived && !call.shown) {
    call.shown = true;
    offer.show = true;
  }
  return offer;
}

bool CCacheP2P::AnswerCall(int peerId) {
  CAutoLock lock(&callLock_);
  const auto it = followedCalls_.find(peerId);
  if (it == followedCalls_.end()) return false;
  FollowedCall& call = it->second;
  // An ended call is not revived by a late answer: its phase stays kEnded and the result is false.
  // Answering a running call again changes nothing and gives true.
  if (call.phase == CallPhase::kOfferMade || call.phase == CallPhase::kOfferReceived) {
    call.phase = CallPhase::kRunning;
    call.shown = true;  // the user answered, or the peer answered the user
    // The peer's answer comes behind any end of its earlier call.
    call.peerEndMayCross = false;
  }
  return call.phase == CallPhase::kRunning;
}

bool CCacheP2P::IsCallRunning(int peerId) {
  CAutoLock lock(&callLock_);
  const auto it = followedCalls_.find(peerId);
  return it != followedCalls_.end() && it->second.phase == CallPhase::kRunning;
}

bool CCacheP2P::IsOfferWaiting(int peerId) {
  CAutoLock lock(&callLock_);
  const auto it = followedCalls_.find(peerId);
  // An unknown peer counts as waiting, in line with ShowReceivedOffer, which shows its offer.
  // IsCallRunning answers false for the same peer.
  return it == followedCalls_.end() || it->second.phase == CallPhase::kOfferReceived;
}

CallEndResult CCacheP2P::EndCall(int peerId, CallEndKind kind) {
  const uint32_t now = NowSeconds();
  CAutoLock lock(&callLock_);
  // For a peer without an entry this result stands. For a followed call `end` is overwritten in
  // every branch below, and the handleType is kept unless the call turns out to have started.
  CallEndResult result = UnfollowedCallEnd(kind);
  const auto it = followedCalls_.find(peerId);
  if (it != followedCalls_.end()) {
    FollowedCall& call = it->second;
    const bool isPeers = kind == CallEndKind::kPeerHangUp || kind == CallEndKind::kPeerReject;
    if (call.phase == CallPhase::kEnded) {
      // The peer's late end has now arrived, so nothing is left to cross the next offer. Example:
      // the user hangs up a running call and the peer's hang-up comes after it; a hang-up during
      // the user's next offer then really ends that offer.
      if (isPeers) call.peerEndMayCross = false;
      result.end = CallEnd::kEndedBefore;
      return result;
    }
    // A hang-up of the peer's that the user's offer does not await: the withdrawal of the peer's
    // offer that yielded to it, or the peer's end of the call before it, which crossed the
    // user's end of that call.
    const bool isOfOtherCall = kind == CallEndKind::kPeerHangUp &&
                               call.phase == CallPhase::kOfferMade &&
                               (call.peerWithdrawalDue || call.peerEndMayCross);
    // A hang-up uses up the flag that explains it, so the next one counts. Example: the user ends
    // a running call and offers again; the first hang-up to arrive gives kOtherCall, a second ends
    // the offer with kFirst.
    if (isOfOtherCall && call.peerWithdrawalDue) {
      call.peerWithdrawalDue = false;
    } else if (isOfOtherCall) {
      call.peerEndMayCross = false;
    }
    // An end that does not fit the phase leaves the call alone: a kPeerReject during kRunning
    // gives kOtherCall and the call runs on.
    if (isOfOtherCall || !EndsPhase(kind, call.phase)) {
      result.end = CallEnd::kOtherCall;
      return result;
    }
    // Has to be worked out before the phase becomes kEnded. Withdrawing the user's own unanswered
    // offer leaves it false, since the peer had no call of its own to end.
    call.peerEndMayCross =
        !isPeers && (call.phase == CallPhase::kRunning || call.phase == CallPhase::kOfferReceived);
    call.phase = CallPhase::kEnded;
    result.end = call.shown ? CallEnd::kFirst : CallEnd::kFirstUnshown;
  }
  // An offer never shown cannot have started, and a reject's record has no length.
  if (result.end != CallEnd::kFirst || result.handleType == ChatHandleType::kRejected) {
    return result;
  }
  CallInfo& info = Call(peerId);
  info.endTime = now;
  // Zero means MarkCallStart never ran on this record, so handleType stays as it was. Nothing here
  // resets startTime: RemoveCall has to drop the record, or a later offer that is never answered
  // would be measured from the old start.
  if (info.startTime != 0) {
    result.handleType = ChatHandleType::kEndedAfterStart;
    // Start 1000 and end 1065 give 65 seconds. Unsigned subtraction stays right across the 32-bit
    // wrap: from 4294967290 to 5 is 11.
    result.seconds = static_cast<int32_t>(info.endTime - info.startTime);
  }
  return result;
}

// ---- offline files through the file server ----

CCacheP2P::ChannelTable& CCacheP2P::ServerTable(short kind, bool upload) {
  // For other kinds both directions share one table, so an upload and a download with the same id
  // and channel are one record, and removing either removes both.
  if (kind != kTransferOfflineFile) return otherKinds_;
  return upload ? serverUploads_ : serverDownloads_;
}

void CCacheP2P::SetServerUpload(short kind, int id, int channelId,
                                const FileChannelRecord& record) {
  ServerTable(kind, true).Set(id, channelId, record);
}

void CCacheP2P::GetServerUpload(short kind, int id, int channelId, FileChannelRecord* out) {
  ServerTable(kind, true).Get(id, channelId, out);
}

void CCacheP2P::SetServerUploadText(short kind, int id, int channelId, const std::string& name) {
  // Sets localFileName, the field FindServerDownload compares, and not fileName. `ready` is
  // unchanged.
  ServerTable(kind, true).Update(id, channelId, [&name](FileChannelRecord& r) {
    r.localFileName = name;
  });
}

void CCacheP2P::SetServerUploadProgress(short kind, int id, int channelId, int position,
                                        float rate) {
  // Update creates a missing record, so progress reported after RemoveServerUpload would bring
  // back a record holding little but defaults. Removal has to come after the last report.
  ServerTable(kind, true).Update(id, channelId, [=](FileChannelRecord& r) {
    SetProgress(r, position, rate);
  });
}

void CCacheP2P::RemoveServerUpload(short kind, int id, int channelId) {
  ServerTable(kind, true).Remove(id, channelId);
}

void CCacheP2P::SetServerDownload(short kind, int id, int channelId,
                                  const FileChannelRecord& record) {
  ServerTable(kind, false).Set(id, channelId, record);
}

void CCacheP2P::GetServerDownload(short kind, int id, int channelId, FileChannelRecord* out) {
  ServerTable(kind, false).Get(id, channelId, out);
}

void CCacheP2P::SetServerDownloadProgress(short kind, int id, int channelId, int position,
                                          float rate) {
  ServerTable(kind, false).Update(id, channelId, [=](FileChannelRecord& r) {
    SetProgress(r, position, rate);
  });
}

void CCacheP2P::SetServerDownloadPath(short kind, int id, int channelId, const std::string& path) {
  ServerTable(kind, false).Update(id, channelId, [&path](FileChannelRecord& r) {
    // Setting the path is also what makes IsServerDownloadReady answer true.
    SetPath(r, path);
  });
}

bool CCacheP2P::IsServerDownloadReady(int peerId, int channelId) {
  // Takes no kind and looks only at downloads of kTransferOfflineFile; records in the shared table
  // are not seen here.
  return serverDownloads_.IsReady(peerId, channelId);
}

void CCacheP2P::RemoveServerDownload(short kind, int id, int channelId) {
  ServerTable(kind, false).Remove(id, channelId);
}

int CCacheP2P::FindServerDownload(short kind, int id, const FileChannelRecord& offer,
                                  std::vector<int>* replaced) {
  // `replaced` must not be null. It is emptied before the early return, so old contents never pass
  // for a result.
  replaced->clear();
  // The shared table of group files holds uploads too: those were offered by nobody (0).
  if (offer.localFileName.empty() || offer.offerFrom == 0) return 0;
  int same = 0;
  // The visit runs under the table's lock and inside its loop, so it only collects channel ids.
  // Removing the replaced records is left to the caller, after this returns.
  ServerTable(kind, false).ForEachOf(id, [&](int channelId, const FileChannelRecord& record) {
    if (record.offerFrom != offer.offerFrom || record.localFileName != offer.localFileName) return;
    // The first exact match wins and later ones count as replaced. For an offer of length 500 and
    // time 20, channels 4 (500, 10), 7 (500, 20) and 9 (500, 20) give 7, with 4 and 9 replaced.
    // Zero means no match, so a channel id is expected to be nonzero.
    if (same == 0 && record.fileLength == offer.fileLength && record.offerTime == offer.offerTime) {
      same = channelId;
    } else {
      replaced->push_back(channelId);
    }
  });
  return same;
}

// ---- peer-to-peer file channels ----

bool CCacheP2P::IsFileOffered(int peerId, const std::string& fileName) {
  // A name counts as offered as long as its channel record exists, whatever its progress, so the
  // record has to be removed before the name is free again.
  return outgoing_.HasFileNamed(peerId, fileName);
}

void CCacheP2P::SetOutgoingChannel(int peerId, int channelId, const FileChannelRecord& record) {
  outgoing_.Set(peerId, channelId, record);
}

void CCacheP2P::SetOutgoingChannelProgress(int peerId, int channelId, int position, float rate) {
  outgoing_.Update(peerId, channelId,
                   [=](FileChannelRecord& r) { SetProgress(r, position, rate); });
}

void CCacheP2P::SetOutgoingChannelAddress(int peerId, int channelId, const PeerAddress& address) {
  outgoing_.Update(peerId, channelId, [&address](FileChannelRecord& r) { SetAddress(r, address); });
}

void CCacheP2P::GetOutgoingChannel(int peerId, int channelId, FileChannelRecord* out) {
  outgoing_.Get(peerId, channelId, out);
}

void CCacheP2P::RemoveOutgoingChannel(int peerId, int channelId) {
  outgoing_.Remove(peerId, channelId);
}

// Clears the channel records only; the peer's transfer count and its queued transfers live in
// other maps and stay.
void CCacheP2P::RemoveOutgoingChannels(int peerId) { outgoing_.RemoveAll(peerId); }

void CCacheP2P::SetIncomingChannel(int peerId, int channelId, const FileChannelRecord& record) {
  incoming_.Set(peerId, channelId, record);
}

void CCacheP2P::SetIncomingChannelPath(int peerId, int channelId, const std::string& path) {
  // An incoming channel becomes ready by its path or by its address, whichever is set first.
  incoming_.Update(peerId, channelId, [&path](FileChannelRecord& r) { SetPath(r, path); });
}

void CCacheP2P::SetIncomingChannelProgress(int peerId, int channelId, int position, float rate) {
  incoming_.Update(peerId, channelId,
                   [=](FileChannelRecord& r) { SetProgress(r, position, rate); });
}

void CCacheP2P::SetIncomingChannelAddress(int peerId, int channelId, const PeerAddress& address) {
  incoming_.Update(peerId, channelId, [&address](FileChannelRecord& r) { SetAddress(r, address); });
}

void CCacheP2P::GetIncomingChannel(int peerId, int channelId, FileChannelRecord* out) {
  incoming_.Get(peerId, channelId, out);
}

void CCacheP2P::RemoveIncomingChannel(int peerId, int channelId) {
  incoming_.Remove(peerId, channelId);
}

void CCacheP2P::RemoveIncomingChannels(int peerId) { incoming_.RemoveAll(peerId); }

bool CCacheP2P::HasOutgoingChannel(int peerId, int channelId) {
  return outgoing_.Has(peerId, channelId);
}

bool CCacheP2P::IsOutgoingChannelReady(int peerId, int channelId) {
  return outgoing_.IsReady(peerId, channelId);
}

bool CCacheP2P::HasIncomingChannel(int peerId, int channelId) {
  return incoming_.Has(peerId, channelId);
}

bool CCacheP2P::IsIncomingChannelReady(int peerId, int channelId) {
  return incoming_.IsReady(peerId, channelId);
}

// ---- transfer slots ----

bool CCacheP2P::IsTransferLimitReached(int peerId) {
  // Read before the lock is taken, so that no lock of the blackboard is held while the system
  // cache is asked.
  const int maximum = links_->TransferMax();
  CAutoLock lock(&transferCountLock_);
  auto it = transferCounts_.find(peerId);
  // A peer that has never been counted is below the limit, even with a maximum of 0. The answer
  // holds for this moment only: CountTransfer takes the lock anew and does not check the maximum.
  return it != transferCounts_.end() && it->second >= maximum;
}

void CCacheP2P::CountTransfer(int peerId, int channelId, bool outgoing, bool start) {
  CAutoLock lock(&transferCountLock_);
  // A stop uses neither channelId nor `outgoing`, and one for a peer without an entry creates
  // none.
  if (!start) {
    auto it = transferCounts_.find(peerId);
    if (it != transferCounts_.end()) --it->second;
    return;
  }
  // A new entry begins at 0, so the first start makes it 1.
  ++transferCounts_[peerId];
  // When not outgoing, the transfer is taken for an upload of kTransferOfflineFile; incoming
  // channels are not marked here. The table's lock is taken inside transferCountLock_, so no code
  // may take the two the other way round.
  ChannelTable& table = outgoing ? outgoing_ : serverUploads_;
  table.Update(peerId, channelId, [](FileChannelRecord& r) { r.ready = true; });
}

void CCacheP2P::QueuePendingTransfer(int peerId, const PendingTransfer& transfer) {
  CAutoLock lock(&pendingLock_);
  // Added at the back and popped from the front, so a peer's transfers leave in the order they
  // were queued.
  pending_[peerId].push_back(transfer);
}

void CCacheP2P::RemovePendingTransfer(int peerId, int channelId, short kind) {
  CAutoLock lock(&pendingLock_);
  auto peer = pending_.find(peerId);
  if (peer == pending_.end()) return;
  std::deque<PendingTransfer>& queue = peer->second;
  // Channel and kind have to match together, and only the first match goes; a transfer queued
  // twice stays queued once.
  auto it = std::find_if(queue.begin(), queue.end(), [&](const PendingTransfer& t) {
    return t.channelId == channelId && t.kind == kind;
  });
  if (it != queue.end()) queue.erase(it);
}

int CCacheP2P::PopPendingTransfer(int peerId, PendingTransfer* out) {
  CAutoLock lock(&pendingLock_);
  auto peer = pending_.find(peerId);
  if (peer == pending_.end() || peer->second.empty()) return 0;
  if (out != nullptr) *out = peer->second.front();
  // The entry is removed even when `out` is null. Popping does not count the transfer as running;
  // that takes a separate CountTransfer.
  peer->second.pop_front();
  return 1;
}

// ---- links ----

P2PLinkState* CCacheP2P::Link(int peerId) {
  // Uses find and not operator[], so a query about an unknown peer leaves no link behind. The
  // pointer is good only while linkLock_ is held.
  auto it = linkStates_.find(peerId);
  return it == linkStates_.end() ? nullptr : &it->second;
}

void CCacheP2P::ClearLinkStates() {
  CAutoLock lock(&linkLock_);
  linkStates_.clear();
}

void CCacheP2P::ClearLinkStates2() { ClearLinkStates(); }

void CCacheP2P::SetLinkState(P2PLinkParams params) {
  CAutoLock lock(&linkLock_);
  // The one place that creates a link entry; the other link methods ignore an unknown peer. New
  // addresses make an existing link unproven again, so even a reached one returns to pending with
  // its probes at 0.
  P2PLinkState& link = linkStates_[params.peerId];
  link.publicIp = params.publicIp;
  link.publicPort = params.publicPort;
  link.privateIp = params.privateIp;
  link.privatePort = params.privatePort;
  link.upnp = params.upnp;
  link.state = kLinkPending;
  link.probeCount = 0;
}

bool CCacheP2P::IsLinkReached(int peerId) {
  CAutoLock lock(&linkLock_);
  const P2PLinkState* link = Link(peerId);
  return link != nullptr && link->state == kLinkReached;
}

bool CCacheP2P::IsLinkFailed(int peerId) {
  CAutoLock lock(&linkLock_);
  const P2PLinkState* link = Link(peerId);
  return link != nullptr && link->state == kLinkFailed;
}

bool CCacheP2P::IsLinkPending(int peerId) {
  CAutoLock lock(&linkLock_);
  const P2PLinkState* link = Link(peerId);
  // For an unknown peer this, IsLinkReached and IsLinkFailed are all false, so "not pending" does
  // not mean the link was decided.
  return link != nullptr && link->state == kLinkPending;
}

bool CCacheP2P::GetLinkState(int peerId, P2PLinkState* out) {
  CAutoLock lock(&linkLock_);
  const P2PLinkState* link = Link(peerId);
  if (link == nullptr) return false;
  if (out != nullptr) *out = *link;
  return true;
}

void CCacheP2P::SetLinkReached(int peerId, int ip, int port) {
  CAutoLock lock(&linkLock_);
  P2PLinkState* link = Link(peerId);
  if (link == nullptr) return;
  // Applies to a failed link as well: a datagram that comes late still brings it back.
  link->state = kLinkReached;
  // A datagram from the recorded public address shows the port the peer's NAT really uses.
  if (static_cast<uint32_t>(ip) == link->publicIp) link->publicPort = static_cast<uint16_t>(port);
}

void CCacheP2P::ResetLinkState(int peerId) {
  CAutoLock lock(&linkLock_);
  P2PLinkState* link = Link(peerId);
  if (link == nullptr) return;
  // Starts the probing afresh but keeps the recorded addresses, including a public port corrected
  // by SetLinkReached.
  link->state = kLinkPending;
  link->probeCount = 0;
}

bool CCacheP2P::CountLinkProbe(int peerId, P2PLinkState* out) {
  CAutoLock lock(&linkLock_);
  P2PLinkState* link = Link(peerId);
  if (link == nullptr) return false;
  const uint8_t before = link->probeCount;
  // Stopping at the top keeps a long-probed link from wrapping round to "no probes yet".
  if (before < std::numeric_limits<uint8_t>::max()) ++link->probeCount;
  // Tests the count before this probe: calls one to three see 0, 1 and 2 and leave the state
  // alone, the fourth sees 3 and fails the link. A reached link is spared however often it is
  // counted.
  if (before >= kProbeRounds && link->state != kLinkReached) link->state = kLinkFailed;
  if (out != nullptr) *out = *link;
  return true;
}

void CCacheP2P::SetLinkFailed(int peerId) {
  CAutoLock lock(&linkLock_);
  // Unlike CountLinkProbe, this fails a reached link too.
  if (P2PLinkState* link = Link(peerId)) link->state = kLinkFailed;
}

// ---- relay servers ----

int CCacheP2P::GetFirstMcuServer(McuServerInfo* out) {
  CAutoLock lock(&relayLock_);
  // With no relay known, *out is left untouched, so the result has to be checked before it is
  // used.
  if (relays_.empty()) return -1;
  if (out != nullptr) *out = relays_.front();
  return 0;
}

unsigned CCacheP2P::GetNextMcuServer(unsigned index, McuServerInfo* out) {
  CAutoLock lock(&relayLock_);
  const size_t next = static_cast<size_t>(index) + 1;
  if (next < relays_.size()) {
    if (out != nullptr) *out = relays_[next];
    return static_cast<unsigned>(next);
  }
  // Past the last relay the walk starts over: with three relays, index 2 leads back to 0. With
  // none, the -1 becomes the largest unsigned value. GetFirstMcuServer takes relayLock_ again, so
  // the lock has to allow its holder to enter twice.
  return static_cast<unsigned>(GetFirstMcuServer(out));
}

void CCacheP2P::SetMcuServers(const McuServerInfo& server) {
  CAutoLock lock(&relayLock_);
  // Adds one server and replaces none; a server given twice is listed twice. Nothing removes
  // entries, so an index handed out earlier keeps its meaning.
  relays_.push_back(server);
}

// ---- own NAT data ----

NatInfo CCacheP2P::GetNatInfo() {
  // The fields are loaded one by one, so a copy taken during SetNatAddress can pair the new
  // address with the old port.
  NatInfo nat;
  nat.localIp = localIp_.load(std::memory_order_relaxed);
  nat.natIp = natIp_.load(std::memory_order_relaxed);
  nat.localUdpPort = localUdpPort_.load(std::memory_order_relaxed);
  nat.natUdpPort = natUdpPort_.load(std::memory_order_relaxed);
  nat.natType = natType_.load(std::memory_order_relaxed);
  nat.upnp = upnp_.load(std::memory_order_relaxed);
  return nat;
}

void CCacheP2P::SetNatAddress(int natIp, short natUdpPort) {
  natIp_.store(static_cast<uint32_t>(natIp), std::memory_order_relaxed);
  // The cast restores ports above 32767, which arrive as negative shorts: -15536 is stored as
  // 50000.
  natUdpPort_.store(static_cast<uint16_t>(natUdpPort), std::memory_order_relaxed);
}

void CCacheP2P::SetNatAddress2(int natIp, short natUdpPort) { SetNatAddress(natIp, natUdpPort); }

void CCacheP2P::SetLocalIp(int ip) {
  localIp_.store(static_cast<uint32_t>(ip), std::memory_order_relaxed);
}

int CCacheP2P::GetLocalIp() { return static_cast<int>(localIp_.load(std::memory_order_relaxed)); }

void CCacheP2P::SetLocalUdpPort(short port) {
  localUdpPort_.store(static_cast<uint16_t>(port), std::memory_order_relaxed);
}

short CCacheP2P::GetLocalUdpPort() {
  // Ports above 32767 come back negative, 60000 as -5536; a caller has to cast to uint16_t to get
  // the number.
  return static_cast<short>(localUdpPort_.load(std::memory_order_relaxed));
}

short CCacheP2P::GetNatType() {
  return static_cast<short>(natType_.load(std::memory_order_relaxed));
}

void CCacheP2P::SetNatType(short natType) {
  natType_.store(static_cast<uint16_t>(natType), std::memory_order_relaxed);
}

void CCacheP2P::SetNatUdpPort(short port) {
  // Changes the port alone and keeps the address that SetNatAddress stored.
  natUdpPort_.store(static_cast<uint16_t>(port), std::memory_order_relaxed);
}

short CCacheP2P::GetNatUdpPort() {
  return static_cast<short>(natUdpPort_.load(std::memory_order_relaxed));
}

bool CCacheP2P::GetUpnpFlag() { return upnp_.load(std::memory_order_relaxed) != 0; }

}  // namespace velotrix
