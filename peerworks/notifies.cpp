/*
 * Keeps a channel's network connection going by making it, judging it on the owner's timer and
 * swapping it when it fails. Both roles hand facts about their connection to CheckRelayConnection,
 * whose answer is to keep it, remake it at the same relay, or move on to the next relay with the
 * other transport. The receiving role starts with a direct path and can use a relay only once
 * UpdateRelay has brought the peer's relay address. Channels of one call share, through the hub,
 * the finding that a UDP relay went unanswered, and it steers the transport of their next
 * connections.
 */
#include "notifies.h"

#include "local_mcu.h"
#include "mcu_manager.h"
#include "receivers.h"
#include "relay_fall_back.h"

namespace velotrix {
namespace {

using peerworks::CheckRelayConnection;
using peerworks::RelayCheck;
using peerworks::RelayStep;
using peerworks::RelayUsesTcp;

// Whether the channel's relay connection takes TCP, on the side's own turn `isTcpTurn`.
bool UsesTcp(CChannel& channel, bool isTcpTurn) {
  // The proxy and the call's finding are read anew for each connection, so either can turn a UDP
  // turn into TCP without touching the side's own flag.
  CLocalMCUManager& hub = channel.Hub();
  return RelayUsesTcp(
      {.mediaType = channel.GetMediaType(),
       .isTcpTurn = isTcpTurn,
       .proxyType = hub.Env().Proxy().type,
       .callUdpUnanswered = hub.Calls().IsUdpRelayUnanswered(channel.GetPeerUserID())});
}

// The check of the connection the channel holds, as `connection` finds it; the channel's media
// type and call fill in the rest.
RelayCheck CheckConnection(CChannel& channel, peerworks::RelayConnectionFacts connection) {
  connection.mediaType = channel.GetMediaType();
  connection.callUdpUnanswered =
      channel.Hub().Calls().IsUdpRelayUnanswered(channel.GetPeerUserID());
  return CheckRelayConnection(connection);
}

RelayAddress ToRelay(const McuServerInfo& server) {
  return RelayAddress{server.ip0, server.ip1, server.ip2, server.port};
}

// The relay list's first record; a cursor of 0 for an empty list (whose next is its first).
unsigned FirstRelay(ICacheP2P& p2p, McuServerInfo* out) {
  const int cursor = p2p.GetFirstMcuServer(out);
  // The cursor is unsigned, so a negative result cast as it is would become a huge position: -1
  // would turn into 4294967295.
  return cursor < 0 ? 0 : static_cast<unsigned>(cursor);
}

}  // namespace

CSenderNotify::CSenderNotify(CLocalMCUManager& hub, int mediaType, uint32_t channelId,
                             uint32_t peerUserId)
    : CChannel(hub, mediaType, channelId, peerUserId) {
  CAutoLock guard(&replaceLock_);
  relayCursor_ = FirstRelay(hub.Env().P2P(), &relay_);
}

CSenderNotify::~CSenderNotify() = default;

// Hands the sender over to the caller, who must release it. The lock is dropped on return, so the
// release runs outside connLock_.
CSender* CSenderNotify::TakeSender() {
  CAutoLock guard(&connLock_);
  CSender* sender = sender_;
  sender_ = nullptr;
  return sender;
}

void CSenderNotify::Close() {
  {
    // A CheckRelay under way finishes first, and a later one finds no sender and returns without
    // making a new one.
    CAutoLock guard(&replaceLock_);
    if (CSender* sender = TakeSender()) sender->ReleaseConnections();
    relayConnected_.store(false);
  }
  CChannel::Close();
}

bool CSenderNotify::ConnectRelay() {
  CAutoLock guard(&replaceLock_);
  return ConnectRelayLocked();
}

bool CSenderNotify::ConnectRelayLocked() {
  {
    CAutoLock guard(&connLock_);
    // A second call is a success without a second sender. The gap between this test and the store
    // below is covered by replaceLock_, which the caller holds throughout.
    if (sender_ != nullptr) return true;
  }
  CLocalMCU* table = Hub().GetLocalMCU(GetMediaType());
  if (table == nullptr) return false;
  const bool tcp = UsesTcp(*this, useTcp_.load());
  const RelayAddress relay = ToRelay(relay_);
  // Made outside connLock_, because hub table locks come before it in the lock order.
  CSender* sender = tcp ? table->CreateSenderTCP(*this, GetChannelID(), relay)
                        : table->CreateSenderUDP(*this, GetChannelID(), relay);
  if (sender == nullptr) return false;
  sender->SetAllowed(true);
  CAutoLock guard(&connLock_);
  sender_ = sender;
  return true;
}

// Moves on by flipping the turn and advancing the cursor together. With three relays and no proxy
// the order is UDP to 1, TCP to 2, UDP to 3, then TCP to 1.
void CSenderNotify::CheckRelay() {
  CAutoLock guard(&replaceLock_);
  CSender* sender;
  {
    CAutoLock connGuard(&connLock_);
    sender = sender_;
  }
  // Only holders of replaceLock_ free the sender, so it stays alive outside connLock_.
  if (sender == nullptr) return;
  // The object's class tells which transport is really in use. useTcp_ holds only the turn, which
  // a proxy may have overruled.
  const RelayCheck check =
      CheckConnection(*this, {.isUdpRelay = dynamic_cast<CSenderUDP*>(sender) != nullptr,
                              .isAnswered = relayConnected_.load(),
                              .hasFailed = sender->IsDisconnected()});
  if (check.step == RelayStep::kKeep) return;
  if (check.step == RelayStep::kSameRelay) {
    // Cursor, relay record and turn stay as they are, so the new sender differs only if UsesTcp
    // now decides otherwise.
    TakeSender();
    sender->ReleaseConnections();
    ConnectRelayLocked();
    return;
  }
  // Noted before the reconnect below, since UsesTcp reads this finding when it picks the transport
  // of the replacement.
  if (check.notesCallUdpUnanswered) Hub().Calls().NoteUdpRelayUnanswered(GetPeerUserID());
  // The pointer must be empty before ConnectRelayLocked runs, or that would take the old sender
  // for a live one and return at once.
  TakeSender();
  sender->ReleaseConnections();
  relayConnected_.store(false);
  useTcp_.store(!useTcp_.load());
  relayCursor_ = Hub().Env().P2P().GetNextMcuServer(relayCursor_, &relay_);
  ConnectRelayLocked();
}

bool CSenderNotify::HasSender() {
  CAutoLock guard(&connLock_);
  return sender_ != nullptr;
}

uint32_t CSenderNotify::GetStartValue() {
  CAutoLock guard(&connLock_);
  return sender_ != nullptr ? sender_->GetStartValue() : 0;
}

uint32_t CSenderNotify::GetStartPercent() {
  CAutoLock guard(&connLock_);
  if (sender_ == nullptr) return 0;
  const uint32_t sent = sender_->GetSentCount();
  // The threshold also keeps the divisor from being zero. With 400 frames sent and a start value
  // of 200 the result is 200 * 100 / 400 = 50, and fractions are cut off.
  if (sent < 301) return 0;
  return sender_->GetStartValue() * 100 / sent;
}

int CSenderNotify::GetQueuedCount() {
  CAutoLock guard(&connLock_);
  return sender_ != nullptr ? sender_->GetQueuedCount() : 0;
}

RelayAddress CSenderNotify::SenderRelay() {
  CAutoLock guard(&connLock_);
  return sender_ != nullptr ? sender_->GetRelay() : RelayAddress{};
}

CReceiverNotify::CReceiverNotify(CLocalMCUManager& hub, int mediaType, uint32_t channelId,
                                 uint32_t peerUserId)
    : CChannel(hub, mediaType, channelId, peerUserId) {
  CAutoLock guard(&replaceLock_);
  // Each notify walks the list with its own cursor, so the two roles can be at different relays.
  relayCursor_ = FirstRelay(hub.Env().P2P(), &relay_);
}

CReceiverNotify::~CReceiverNotify() = default;

void CReceiverNotify::Close() { CChannel::Close(); }

void CReceiverNotify::NoteHeardFromPeer() { Hub().Calls().NotePeerHeard(GetPeerUserID()); }

// Swaps the pointer only. A receiver that is being taken out is released by the caller afterwards,
// with connLock_ dropped.
void CReceiverNotify::Install(CReceiver* receiver) {
  CAutoLock guard(&connLock_);
  receiver_ = receiver;
}

void CReceiverNotify::SendBack(const char* data, int length) {
  CAutoLock guard(&connLock_);
  // Holding connLock_ over the call keeps the receiver alive, as a release first has to take the
  // pointer away under the same lock. Without a receiver the message is dropped.
  if (receiver_ != nullptr) receiver_->SendData(data, length);
}

void CReceiverNotify::RequestKeyFrameOfReceiver() {
  CAutoLock guard(&connLock_);
  if (receiver_ != nullptr) receiver_->RequestKeyFrame();
}

bool CReceiverNotify::HasReceiver() {
  CAutoLock guard(&connLock_);
  return receiver_ != nullptr;
}

bool CReceiverNotify::HasAnsweredReceiver() {
  CAutoLock guard(&connLock_);
  return receiver_ != nullptr && receiver_->IsAnswered();
}

bool CReceiverNotify::IsDirectMode() {
  CAutoLock guard(&replaceLock_);
  return directMode_;
}

bool CReceiverNotify::Connect() {
  CAutoLock guard(&replaceLock_);
  return ConnectLocked();
}

bool CReceiverNotify::ConnectDirect() {
  CAutoLock guard(&replaceLock_);
  if (HasReceiver()) return true;
  auto* direct = new CReceiverP2P(*this, GetChannelID(), GetPeerUserID(), GetMediaType());
  Install(direct);
  if (!direct->Connect()) {
    // Withdrawn before the release, so that SendBack cannot reach a receiver that is being freed.
    Install(nullptr);
    direct->Release();
    return false;
  }
  direct->SetEnable(enabled_.load());
  return true;
}

// Needs an empty receiver pointer, since Install overwrites it. In relay mode without a peer relay
// it makes nothing and returns false; UpdateRelay connects once the address arrives.
bool CReceiverNotify::ConnectLocked() {
  CReceiver* made = nullptr;
  if (directMode_) {
    auto* direct = new CReceiverP2P(*this, GetChannelID(), GetPeerUserID(), GetMediaType());
    Install(direct);
    if (direct->Connect()) {
      made = direct;
    } else {
      Install(nullptr);
      direct->Release();
    }
  } else if (peerRelay_.ip0 != 0 || peerRelay_.ip1 != 0 || peerRelay_.ip2 != 0) {
    // Two relays take part: peerRelay_ is the one the peer named, while this one comes from the
    // system's list and is the one the connection goes through.
    handedRelay_ = relay_;
    const RelayAddress own = ToRelay(handedRelay_);
    if (UsesTcp(*this, useTcp_)) {
      auto* tcp = new CReceiverTCP(*this, GetChannelID(), GetPeerUserID(), GetMediaType());
      Install(tcp);
      if (tcp->Connect(peerRelay_, own)) {
        made = tcp;
      } else {
        Install(nullptr);
        tcp->Release();
      }
    } else {
      auto* udp = new CReceiverUDP(*this, GetChannelID(), GetPeerUserID(), GetMediaType());
      Install(udp);
      if (udp->Connect(peerRelay_, own)) {
        made = udp;
      } else {
        Install(nullptr);
        udp->Release();
      }
    }
  }
  if (made != nullptr) made->SetEnable(enabled_.load());
  return made != nullptr;
}

// Expects the old receiver to be gone and directReached_ to be set from it.
void CReceiverNotify::RetryLocked() {
  if (directMode_) {
    // A direct path that never reached the peer is given up for good; one that did is tried
    // again.
    if (!directReached_) {
      directMode_ = false;
      // Relay mode begins on a UDP turn with the record read in the constructor, because the
      // cursor is not advanced here.
      useTcp_ = false;
    }
  } else {
    // Only the own relay and the turn change; the peer's relay stays. UDP through relay 1 is
    // followed by TCP through relay 2.
    useTcp_ = !useTcp_;
    relayCursor_ = Hub().Env().P2P().GetNextMcuServer(relayCursor_, &relay_);
  }
  ConnectLocked();
}

// True says that the old receiver was released, even if no new one could be made, as when the
// direct path fails before the peer's relay is known.
bool CReceiverNotify::CheckReceiver() {
  CAutoLock guard(&replaceLock_);
  CReceiver* receiver;
  {
    CAutoLock connGuard(&connLock_);
    receiver = receiver_;
  }
  // Only holders of replaceLock_ free the receiver, so it stays alive outside connLock_.
  if (receiver == nullptr) return false;
  const RelayCheck check =
      CheckConnection(*this, {.isUdpRelay = dynamic_cast<CReceiverUDP*>(receiver) != nullptr,
                              .isAnswered = receiver->IsAnswered(),
                              .hasFailed = receiver->CheckTimeout()});
  if (check.step == RelayStep::kKeep) return false;
  if (check.step == RelayStep::kSameRelay) {
    Install(nullptr);
    receiver->Release();
    ConnectLocked();
    return true;
  }
  if (check.notesCallUdpUnanswered) Hub().Calls().NoteUdpRelayUnanswered(GetPeerUserID());
  // Has to be read before Release, after which the receiver may no longer exist. RetryLocked looks
  // at it only in direct mode.
  directReached_ = receiver->HasReached();
  Install(nullptr);
  receiver->Release();
  RetryLocked();
  return true;
}

void CReceiverNotify::ReleaseReceiver() {
  CAutoLock guard(&replaceLock_);
  ReleaseReceiverLocked();
}

void CReceiverNotify::ReleaseReceiverLocked() {
  CReceiver* receiver;
  {
    CAutoLock connGuard(&connLock_);
    receiver = receiver_;
    receiver_ = nullptr;
  }
  if (receiver != nullptr) receiver->Release();
}

bool CReceiverNotify::UpdateRelay(uint32_t ip0, uint32_t ip1, uint32_t ip2, uint16_t port) {
  if ((ip0 == 0 && ip1 == 0 && ip2 == 0) || port == 0) return true;
  CAutoLock guard(&replaceLock_);
  // Order does not matter: stored A, B, C matches an arriving C, A, B if the port is equal too.
  // The port also lets the first relay through, as an empty stored address has port 0, which was
  // turned away above.
  auto isNew = [&](uint32_t stored) { return stored != ip0 && stored != ip1 && stored != ip2; };
  if (!isNew(peerRelay_.ip0) && !isNew(peerRelay_.ip1) && !isNew(peerRelay_.ip2) &&
      peerRelay_.port == port) {
    return false;
  }
  // Stored before the mode is tested, so that ConnectLocked finds it when the direct path is given
  // up later.
  peerRelay_ = RelayAddress{ip0, ip1, ip2, port};
  if (directMode_) return false;
  // A new peer relay starts again on a UDP turn, while the place in the own relay list is kept.
  useTcp_ = false;
  ReleaseReceiverLocked();
  ConnectLocked();
  return true;
}

}  // namespace velotrix
