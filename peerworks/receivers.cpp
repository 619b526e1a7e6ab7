/*
 * Pulls one media stream from a peer over one of three routes: straight over the hub's UDP socket,
 * through a relay over that socket, or through a relay over a TCP connection. The two datagram
 * routes share their handling of answers, silence, keep-alives and the reliable session, and
 * differ in where the connect goes and which first answer they accept. A stored sink id marks a
 * datagram receiver as connected, and the far end's address must be in place before it. The
 * owner's periodic CheckTimeout drives connect retries, keep-alives and the verdict that a route
 * is dead. Incoming data ends at the owner's OnData.
 */
#include "receivers.h"

#include <algorithm>
#include <cmath>

#include "local_mcu.h"
#include "mcu_manager.h"
#include "notifies.h"
#include "platform/clock.h"
#include "public/bus_codes.h"
#include "public/number_text.h"
#include "sinks.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/message_pump.h"

namespace velotrix {

using peerworks::DatagramReader;
using peerworks::DatagramWriter;
using peerworks::KindOf;
using peerworks::TypeOf;

namespace {

// A direct receiver whose link failed gives up this long after it last heard anything (ms); one
// whose link was reached, or a relay receiver, this long after it was made or last refreshed.
constexpr uint32_t kFailedLinkLimitMs = 4000;
constexpr uint32_t kUnansweredLimitMs = 30000;

// Checks of the owner's 1 s timer from one keep-alive to the next: a third of the call stall
// limit (20 at the default minute), at most 31. A live peer that sends no media is then heard
// within the limit even when two keep-alives in a row, or their answers, are lost (the peer's
// hub answers each; a relay passes the state on to the peer's sender).
int KeepAliveChecks(peerworks::PeerEnvironment& environment) {
  return static_cast<int>(std::clamp<uint32_t>(environment.CallStallLimitMs() / 3000, 1, 31));
}

// Any media type other than audio or video greets as a file receiver.
uint32_t ReceiverGreetingOf(int mediaType) {
  switch (mediaType) {
    case P2P_MEDIA_AUDIO:
      return kTcpReceiverGreetingAudio;
    case P2P_MEDIA_VIDEO:
      return kTcpReceiverGreetingVideo;
    default:
      return kTcpReceiverGreetingFile;
  }
}

// One non-zero address is enough, but without a port no address can be reached.
bool IsUsable(const RelayAddress& relay) {
  return relay.port != 0 && (relay.ip0 != 0 || relay.ip1 != 0 || relay.ip2 != 0);
}

// Keeps the order and drops zeros and repeats, so {A, 0, A} gives {A} and a connect goes to each
// address once.
std::vector<uint32_t> DistinctAddresses(const RelayAddress& relay) {
  std::vector<uint32_t> addresses;
  for (uint32_t address : {relay.ip0, relay.ip1, relay.ip2}) {
    if (address != 0 && std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(address);
    }
  }
  return addresses;
}

}  // namespace

// Depends on its arguments alone, so the receivers call it again with their stored relays and get
// the same route for the connect, the check of the answer and the greeting. With own {A, 0, 0} and
// peer {B, A, 0}, A is shared and the connect goes to B and A at the peer's port, naming no relay.
// With own {C, 0, 0} it goes to C at the own port and names the peer's relay.
RelayRoute ChooseRelay(const RelayAddress& peerRelay, const RelayAddress& ownRelay) {
  const std::vector<uint32_t> peer = DistinctAddresses(peerRelay);
  const std::vector<uint32_t> own = DistinctAddresses(ownRelay);
  // Zero addresses name no relay, so they never count as shared.
  const bool shared = std::any_of(peer.begin(), peer.end(), [&](uint32_t address) {
    return std::find(own.begin(), own.end(), address) != own.end();
  });
  RelayRoute route;
  // Sharing is judged by address alone; the ports may differ.
  if (!IsUsable(ownRelay) || shared) {
    route.toPeerRelay = true;
    route.addresses = peer;
    route.port = peerRelay.port;
  } else {
    route.addresses = own;
    route.port = ownRelay.port;
    route.named = peerRelay;
  }
  return route;
}

// The receiver id is claimed here and given back in the destructor, so it stays taken for the
// object's whole life.
CReceiver::CReceiver(CReceiverNotify& owner, uint32_t channelId, uint32_t peerUserId, int mediaType)
    : owner_(owner),
      hub_(owner.Hub()),
      channelId_(channelId),
      peerUserId_(peerUserId),
      receiverId_(peerworks::ClaimId()),
      mediaType_(mediaType),
      kind_(KindOf(mediaType)) {}

CReceiver::~CReceiver() { peerworks::ReleaseId(receiverId_); }

bool CReceiver::IsEnable() { return enabled_.load(); }

uint32_t CReceiver::GetChannelID() { return channelId_; }

uint32_t CReceiver::GetReceiverID() { return receiverId_; }

uint32_t CReceiver::GetSinkID() { return sinkId_.load(); }

// The silence clock starts at construction, so a receiver that never hears anything can still time
// out.
DatagramReceiver::DatagramReceiver(CReceiverNotify& owner, uint32_t channelId, uint32_t peerUserId,
                                   int mediaType)
    : CReceiver(owner, channelId, peerUserId, mediaType),
      CSCTPSession(MessageLimitOf(mediaType)),
      lastHeardMs_(platform::MultimediaTimeMs()) {}

// Sink id, address and port must all agree. Once TimedOut has zeroed the address and port,
// datagrams from the former far end no longer match and cannot refresh the receiver.
bool DatagramReceiver::Matches(uint32_t sinkId, uint32_t address, uint16_t port) const {
  return sinkId != 0 && sinkId == sinkId_.load() && address == farAddress_.load() &&
         port == farPort_.load();
}

void DatagramReceiver::Refresh() { lastHeardMs_.store(platform::MultimediaTimeMs()); }

// The order matters: the goodbye needs the sink id and address, and the receiver must leave the
// hub's table before it is closed and deleted, because the hub finds it there for its handlers.
// The goodbye goes out three times since a datagram may be lost; nothing is sent if the receiver
// never connected or has timed out.
void DatagramReceiver::Release() {
  SendToSink(TypeOf(mediaType_, P2P_PKT_DISCONNECT), 3);
  if (CLocalMCU* table = hub_.GetLocalMCU(mediaType_)) table->RemoveReceiver(receiverId_, this);
  Close();
  delete this;
}

void DatagramReceiver::OnConnectAck(uint32_t sinkId, uint32_t address, uint16_t port) {
  if (sinkId == 0) return;
  if (!IsConnected()) {
    if (!AcceptsFirstAnswer(address, port)) return;
    // Address and port are stored before the sink id, because other threads take a non-zero sink
    // id to mean connected and then send to this address.
    farAddress_.store(address);
    farPort_.store(port);
    sinkId_.store(sinkId);
    Heard();
    // 100 is above the largest keep-alive count (31), so the CheckTimeout that follows sends the
    // stream state at once. That is how a pause set before the answer reaches the far end.
    keepAlive_.store(100);
    CheckTimeout();
    owner_.OnConnected(address);
    OnAnswered();
  } else if (Matches(sinkId, address, port)) {
    // A repeated answer to a resent connect only refreshes the receiver and sends the state again;
    // the owner is not told twice.
    Heard();
    keepAlive_.store(100);
    CheckTimeout();
  }
}

void DatagramReceiver::Heard() {
  Refresh();
  if (FarEndIsThePeer()) owner_.NoteHeardFromPeer();
}

// The three acknowledgements below carry nothing to act on; they only prove that the far end is
// alive.
void DatagramReceiver::OnStartAck(uint32_t sinkId, uint32_t address, uint16_t port) {
  if (Matches(sinkId, address, port)) Heard();
}

void DatagramReceiver::OnPauseAck(uint32_t sinkId, uint32_t address, uint16_t port) {
  if (Matches(sinkId, address, port)) Heard();
}

void DatagramReceiver::OnFileKeepAliveAck(uint32_t sinkId, uint32_t address, uint16_t port) {
  if (Matches(sinkId, address, port)) Heard();
}

// Drops the datagram while no far end is known, which is the case before the first answer and
// after a time-out.
void DatagramReceiver::SendToFarEnd(const char* data, int length) {
  const uint32_t address = farAddress_.load();
  const uint16_t port = farPort_.load();
  if (address == 0 || port == 0) return;
  hub_.SendDatagram(data, length, address, port);
}

// Each state datagram is sent `times` times against loss. A type that does not exist for the media
// type (kNoType) sends nothing.
void DatagramReceiver::SendToSink(uint8_t type, int times) {
  if (!IsConnected() || type == peerworks::kNoType) return;
  DatagramWriter datagram(kind_, type);
  datagram.U32BE(sinkId_.load());
  for (int i = 0; i < times; ++i) SendToFarEnd(datagram.data(), datagram.length());
}

// After a reset to 0 with a count of 20, the twentieth check sends the state. The sum is computed
// as int, and since the count is at most 31 the 8-bit counter does not wrap on the way.
void DatagramReceiver::KeepAlive() {
  if (keepAlive_.fetch_add(1) + 1 >= KeepAliveChecks(hub_.Env())) {
    keepAlive_.store(0);
    SendState();
  }
}

// Forgetting the address silences the receiver in both directions, though the sink id stays set:
// sends are dropped and datagrams no longer match.
bool DatagramReceiver::TimedOut(uint32_t limitMs) {
  if (!IsSilentFor(&lastHeardMs_, limitMs)) return false;
  farAddress_.store(0);
  farPort_.store(0);
  return true;
}

bool DatagramReceiver::Pump() {
  FeedSession(*this, *this, mediaType_);
  return CSCTPSession::Pump();
}

// Messages of one byte or less are refused, because a single byte is the form of a key-frame
// request. The data is copied into the pool, so the caller's buffer is free after the call.
void DatagramReceiver::SendData(const char* data, int length) {
  if (data == nullptr || length <= 1) return;
  if (std::unique_ptr<CDataBuffer> buffer = CopyToBuffer(data, length)) {
    Push(std::move(buffer));
    SendQueued(*this, *this, mediaType_, hub_);
  }
}

// The one-byte request goes through the reliable session, past the buffer pool. The session is
// pumped here at once, and the hub is then told when it is next due.
void DatagramReceiver::RequestKeyFrame() {
  const char request = 0;
  QueueMessage(&request, 1);
  CSCTPSession::Pump();
  hub_.NoteDue(DueInMs());
}

// A window of 24 grows to 30, then to 37, which is cut to 31; halving 24 gives 12, which is raised
// to 16.
void DatagramReceiver::AdjustWindow(bool grow) {
  const double scaled = GetAdvertisedWindow() * (grow ? 1.25 : 0.5);
  const uint32_t low8 = static_cast<uint32_t>(scaled) & 0xFF;
  // Within what the acknowledgement carries, so that the far end reads what is meant.
  SetAdvertisedWindow(
      static_cast<uint8_t>(std::clamp<uint32_t>(low8, kMinWindow, kMaxAdvertisedWindow)));
}

// A whole message from the session originates at the peer even when a relay delivered it, so it
// counts as hearing the peer; for a relay receiver this is the one place that does.
void DatagramReceiver::OnMessage(const char* data, int length) {
  owner_.NoteHeardFromPeer();
  owner_.OnData(data, length);
}

// The session's way out: the chunk follows the far end's sink id, so nothing can be sent before
// that id is known.
void DatagramReceiver::TransmitChunk(const char* chunk, int length) {
  if (!IsConnected()) return;
  DatagramWriter datagram(kind_, TypeOf(mediaType_, P2P_PKT_RECEIVER_DATA));
  datagram.U32BE(sinkId_.load()).Append(chunk, length);
  SendToFarEnd(datagram.data(), datagram.length());
}

CReceiverP2P::CReceiverP2P(CReceiverNotify& owner, uint32_t channelId, uint32_t peerUserId,
                           int mediaType)
    : DatagramReceiver(owner, channelId, peerUserId, mediaType) {}

CReceiverP2P::~CReceiverP2P() = default;

bool CReceiverP2P::Connect() {
  if (!Open()) {
    Close();
    return false;
  }
  CLocalMCU* table = hub_.GetLocalMCU(mediaType_);
  if (table == nullptr) return false;
  table->AddReceiver(this);
  hub_.Env().Bus().Post(P2PEVT_P2P_START, NumberToText(peerUserId_));
  // Restarts the silence clock that construction began, so time spent before this point does not
  // count.
  Refresh();
  return true;
}

// CheckTimeout repeats this call on every check until the peer answers, so an address already
// listed is not added again.
void CReceiverP2P::SendConnect(uint32_t address, uint16_t port) {
  if (address == 0 || port == 0) return;
  {
    // The target is recorded before the datagram leaves, because the answer arrives on another
    // thread and is refused if its source is not listed. The lock is released before sending.
    CAutoLock guard(&targetsLock_);
    if (std::find(targets_.begin(), targets_.end(), std::make_pair(address, port)) ==
        targets_.end()) {
      targets_.emplace_back(address, port);
    }
  }
  DatagramWriter connect(kind_, TypeOf(mediaType_, P2P_PKT_CONNECT));
  connect.U32BE(receiverId_).U32BE(channelId_).U32BE(hub_.Env().OwnUserId());
  hub_.SendDatagram(connect.data(), connect.length(), address, port);
}

bool CReceiverP2P::WasSentConnect(uint32_t address, uint16_t port) {
  CAutoLock guard(&targetsLock_);
  return std::find(targets_.begin(), targets_.end(), std::make_pair(address, port)) !=
         targets_.end();
}

// While the link is pending each check restarts the clock, so the limits count from about the
// moment the link's state settled. If the probes take 10 s and succeed, an unanswered receiver
// dies about 40 s after Connect.
bool CReceiverP2P::CheckTimeout() {
  if (IsDead()) return true;
  uint32_t limit = kSilenceLimitMs;
  if (!IsConnected()) {
    ICacheP2P& p2p = hub_.Env().P2P();
    const int peer = static_cast<int>(peerUserId_);
    if (p2p.IsLinkReached(peer)) {
      P2PLinkState link;
      if (p2p.GetLinkState(peer, &link)) {
        SendConnect(link.publicIp, link.publicPort);
        // The private address is tried too when it differs, since either may be the one that
        // works; the first valid answer decides.
        if (link.privateIp != link.publicIp || link.privatePort != link.publicPort) {
          SendConnect(link.privateIp, link.privatePort);
        }
      }
      limit = kUnansweredLimitMs;
    } else if (p2p.IsLinkFailed(peer)) {
      limit = kFailedLinkLimitMs;
    } else {
      // A pending link never times out by itself: the probes decide.
      Refresh();
      return false;
    }
  } else {
    KeepAlive();
  }
  return TimedOut(limit);
}

// A file stream has a keep-alive type of its own and is sent it once; audio and video repeat their
// current start or pause.
void CReceiverP2P::SendState() {
  if (mediaType_ == P2P_MEDIA_FILE) {
    SendToSink(TypeOf(mediaType_, P2P_PKT_FILE_KEEPALIVE), 1);
  } else {
    SendToSink(TypeOf(mediaType_, enabled_.load() ? P2P_PKT_START : P2P_PKT_PAUSE), 2);
  }
}

// Before the answer only the flag changes; the state is sent when the receiver connects.
void CReceiverP2P::SetEnable(bool enable) {
  enabled_.store(enable);
  SendToSink(TypeOf(mediaType_, enable ? P2P_PKT_START : P2P_PKT_PAUSE), 2);
}

bool CReceiverP2P::AcceptsFirstAnswer(uint32_t address, uint16_t port) {
  // Only the peer answers a connect; an address never sent one is someone else.
  return WasSentConnect(address, port);
}

void CReceiverP2P::OnAnswered() { reached_.store(true); }

void CReceiverP2P::OnSinkData(uint32_t sinkId, const char* payload, int length, uint32_t address,
                              uint16_t port) {
  if (!Matches(sinkId, address, port)) return;
  Heard();
  // Audio arrives bare and goes straight to the owner; other media arrive as session chunks and
  // reach the owner through OnMessage.
  if (mediaType_ == P2P_MEDIA_AUDIO) {
    owner_.OnData(payload, length);
  } else {
    Input(payload, length);
  }
}

CReceiverUDP::CReceiverUDP(CReceiverNotify& owner, uint32_t channelId, uint32_t peerUserId,
                           int mediaType)
    : DatagramReceiver(owner, channelId, peerUserId, mediaType) {}

CReceiverUDP::~CReceiverUDP() = default;

// The relays are stored before the receiver joins the hub's table, because an answer on the
// receive thread reads them as soon as it is there.
bool CReceiverUDP::Connect(const RelayAddress& peerRelay, const RelayAddress& ownRelay) {
  peerRelay_ = peerRelay;
  ownRelay_ = ownRelay;
  if (!Open()) {
    Close();
    return false;
  }
  CLocalMCU* table = hub_.GetLocalMCU(mediaType_);
  if (table == nullptr) return false;
  table->AddReceiver(this);
  SendConnect();
  return true;
}

bool CReceiverUDP::AcceptsFirstAnswer(uint32_t address, uint16_t port) {
  // Only a relay the connect went to answers it.
  const RelayRoute route = ChooseRelay(peerRelay_, ownRelay_);
  return port == route.port && std::find(route.addresses.begin(), route.addresses.end(), address) !=
                                   route.addresses.end();
}

// Sends to each address of the route; the first accepted answer fixes the far end, and answers
// from the others then fail Matches. After kind and type the fields come to 20 bytes for a file
// and 26 for audio or video, which add the named port and the peer's user id.
void CReceiverUDP::SendConnect() {
  const RelayRoute route = ChooseRelay(peerRelay_, ownRelay_);
  if (route.port == 0) return;
  DatagramWriter connect(kind_, TypeOf(mediaType_, P2P_PKT_CONNECT));
  connect.U32BE(receiverId_)
      .U32BE(channelId_)
      .U32BE(route.named.ip0)
      .U32BE(route.named.ip1)
      .U32BE(route.named.ip2);
  if (mediaType_ != P2P_MEDIA_FILE) connect.U16BE(route.named.port).U32BE(peerUserId_);
  for (uint32_t address : route.addresses) {
    hub_.SendDatagram(connect.data(), connect.length(), address, route.port);
  }
}

// Resending the connect does not refresh the clock, so the 30 s run from construction however
// often it is repeated.
bool CReceiverUDP::CheckTimeout() {
  if (IsDead()) return true;
  if (!IsConnected()) {
    SendConnect();
    return TimedOut(kUnansweredLimitMs);
  }
  KeepAlive();
  return TimedOut(kSilenceLimitMs);
}

void CReceiverUDP::SendState() {
  // A file receiver keeps a relay session alive with the audio values of start and pause.
  const int rows = mediaType_ == P2P_MEDIA_FILE ? P2P_MEDIA_AUDIO : mediaType_;
  SendToSink(TypeOf(rows, enabled_.load() ? P2P_PKT_START : P2P_PKT_PAUSE), 2);
}

void CReceiverUDP::SetEnable(bool enable) {
  enabled_.store(enable);
  SendState();
}

// Unlike the direct receiver, this one passes audio through the session too. Only the relay's
// silence clock is refreshed here; the peer counts as heard once OnMessage gets a whole message.
void CReceiverUDP::OnSinkData(uint32_t sinkId, const char* payload, int length, uint32_t address,
                              uint16_t port) {
  if (!Matches(sinkId, address, port)) return;
  Refresh();
  Input(payload, length);
}

CReceiverTCP::CReceiverTCP(CReceiverNotify& owner, uint32_t channelId, uint32_t peerUserId,
                           int mediaType)
    : CReceiver(owner, channelId, peerUserId, mediaType) {}

CReceiverTCP::~CReceiverTCP() = default;

bool CReceiverTCP::Connect(const RelayAddress& peerRelay, const RelayAddress& ownRelay) {
  // The peer's relay is needed even when the route runs through the own server, because the
  // greeting must name it.
  if (!IsUsable(peerRelay)) return false;
  peerRelay_ = peerRelay;
  ownRelay_ = ownRelay;
  const RelayRoute route = ChooseRelay(peerRelay, ownRelay);
  // TCP uses a single address, the first of the chosen relay, where the UDP receiver tries them
  // all.
  const uint32_t address = route.toPeerRelay ? peerRelay.ip0 : ownRelay.ip0;
  if (address == 0 || route.port == 0) return false;
  const ProxyRecord proxy = hub_.Env().Proxy();
  const std::string host = GetIpAddr(address);
  ITcpClient* client = client_.Create([&] {
    return hub_.Env().Network().CreateTcpClient(this, host, route.port, proxy.type, proxy.host,
                                                proxy.port, proxy.user, proxy.password);
  });
  return client != nullptr;
}

// Sends the greeting: the code for the media type, the body's length, then the body. The body's
// fields come to 16 bytes for a file and 22 for audio or video. There is no receiver id, since the
// connection itself identifies the receiver.
void CReceiverTCP::OnConnect() {
  ITcpClient* client = client_.Get();
  if (client == nullptr) return;
  const RelayRoute route = ChooseRelay(peerRelay_, ownRelay_);
  DatagramWriter body;
  body.U32BE(channelId_).U32BE(route.named.ip0).U32BE(route.named.ip1).U32BE(route.named.ip2);
  if (mediaType_ != P2P_MEDIA_FILE) body.U16BE(route.named.port).U32BE(peerUserId_);
  DatagramWriter greeting;
  greeting.U32BE(ReceiverGreetingOf(mediaType_)).U32BE(static_cast<uint32_t>(body.length()));
  greeting.Append(body.data(), body.length());
  client->Send(greeting.data(), greeting.length(), true);
}

// The reply repeats the channel id, and an 8-byte one adds the sink id. After a 4-byte reply the
// sink id stays 0, so IsAnswered relies on a flag of its own. A wrong length or channel returns
// false and leaves the receiver unanswered.
bool CReceiverTCP::OnConnectReply(uint32_t code, const char* body, int length) {
  if (length != 4 && length != 8) return false;
  DatagramReader reader(body, length);
  if (reader.U32BE() != channelId_) return false;
  if (length == 8) {
    sinkId_.store(reader.U32BE());
    // Tells the far end the current state, which may have become a pause before the reply came.
    SendStateByte();
  }
  isAnswered_.store(true);
  ITcpClient* client = client_.Get();
  owner_.OnConnected(client != nullptr ? client->GetRemoteIp() : 0);
  return true;
}

// Data of one byte or less is ignored but still returns true.
bool CReceiverTCP::OnReceive(const char* data, int length) {
  if (data != nullptr && length > 1) {
    owner_.NoteHeardFromPeer();
    owner_.OnData(data, length);
  }
  return true;
}

void CReceiverTCP::SendStateByte() {
  ITcpClient* client = client_.Get();
  if (client == nullptr) return;
  uint8_t control = P2P_TCP_START_AUDIO;  // a file receiver sends 0 for both
  if (mediaType_ == P2P_MEDIA_AUDIO) {
    control = enabled_.load() ? P2P_TCP_START_AUDIO : P2P_TCP_PAUSE_AUDIO;
  } else if (mediaType_ == P2P_MEDIA_VIDEO) {
    control = enabled_.load() ? P2P_TCP_START_VIDEO : P2P_TCP_PAUSE_VIDEO;
  }
  // Whatever still waits in the send queue is discarded, so the state byte does not queue behind
  // it.
  client->ClearSendQueue();
  client->Send(reinterpret_cast<const char*>(&control), 1, false);
  keepAlive_.store(0);
}

void CReceiverTCP::SetEnable(bool enable) {
  enabled_.store(enable);
  SendStateByte();
}

// No silence limit applies here: only a closed connection is dead, and a receiver without a client
// is not reported as dead.
bool CReceiverTCP::CheckTimeout() {
  ITcpClient* client = client_.Get();
  if (client == nullptr) return false;
  if (client->IsClosed()) return true;
  // The counter advances only on checks that find nothing waiting to be sent, and both SendData
  // and SendStateByte reset it, so the state byte fills idle time only.
  if (client->HasPendingData() == 0 && keepAlive_.fetch_add(1) + 1 >= KeepAliveChecks(hub_.Env())) {
    SendStateByte();
  }
  return false;
}

// One-byte messages are refused because on this connection a single byte is a control code, either
// a state or a key-frame request.
void CReceiverTCP::SendData(const char* data, int length) {
  ITcpClient* client = client_.Get();
  if (client == nullptr || data == nullptr || length <= 1) return;
  client->Send(data, length, false);
  keepAlive_.store(0);
}

void CReceiverTCP::RequestKeyFrame() {
  ITcpClient* client = client_.Get();
  if (client == nullptr) return;
  const char request = static_cast<char>(P2P_TCP_KEYFRAME_REQUEST);
  client->Send(&request, 1, false);
}

void CReceiverTCP::Release() {
  // The client holds this object as its notify, so it must be released before the object is
  // deleted. No goodbye message is sent.
  if (ITcpClient* client = client_.Take()) client->Release();
  delete this;
}

}  // namespace velotrix
