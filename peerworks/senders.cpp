/*
 * Carries a channel's media to a relay, over UDP or TCP, and hands what comes back to the owner.
 * Connect stores the relay's address and opens the way; the relay's answer is reported to the
 * owner. Media then passes from SendData to DoSend, where audio and video also need the sender to
 * be allowed and started. Over UDP, audio leaves at once while video and files are queued and cut
 * into chunks. IsDisconnected is meant to be polled, as it also repeats connects and sends
 * keep-alives. ReleaseConnections deletes the object and must be the last call.
 */
#include "senders.h"

#include <cstring>

#include "channel.h"
#include "local_mcu.h"
#include "mcu_manager.h"
#include "notifies.h"
#include "peerworks/wire/datagram.h"
#include "platform/clock.h"
#include "sinks.h"

namespace velotrix {

using peerworks::DatagramWriter;
using peerworks::KindOf;
using peerworks::TypeOf;

namespace {

// An unanswered sender is given up this long after it was made (ms).
constexpr uint32_t kUnansweredSenderLimitMs = 30000;

uint32_t SenderGreetingOf(int mediaType) {
  switch (mediaType) {
    case P2P_MEDIA_AUDIO:
      return kTcpSenderGreetingAudio;
    case P2P_MEDIA_VIDEO:
      return kTcpSenderGreetingVideo;
    default:
      return kTcpSenderGreetingFile;
  }
}

}  // namespace

CSender::CSender(CChannel& channel, CSenderNotify& owner) : CSink(channel, 0), owner_(owner) {}

CSender::~CSender() = default;

uint32_t CSender::GetStartValue() { return 0; }

// Both Connect methods call this before they open anything. The UDP sender later checks the source
// of an acknowledgement against these values.
bool CSender::SetRelayAddress(uint32_t ip0, uint32_t ip1, uint32_t ip2, uint16_t port) {
  ip0_.store(ip0);
  ip1_.store(ip1);
  ip2_.store(ip2);
  port_.store(port);
  return true;
}

void CSender::SetAllowed(bool allowed) { allowed_.store(allowed); }

bool CSender::IsAllowed() { return allowed_.load(); }

void CSender::Start() { started_.store(true); }

void CSender::Pause() { started_.store(false); }

void CSender::NotePeerHeard() { owner_.Hub().Calls().NotePeerHeard(owner_.GetPeerUserID()); }

uint32_t CSender::GetSentCount() { return sentCount_.load(); }

void CSender::GetRelayAddress(uint32_t* ip0, uint32_t* ip1, uint32_t* ip2, uint16_t* port) {
  *ip0 = ip0_.load();
  *ip1 = ip1_.load();
  *ip2 = ip2_.load();
  *port = port_.load();
}

RelayAddress CSender::GetRelay() {
  RelayAddress relay;
  GetRelayAddress(&relay.ip0, &relay.ip1, &relay.ip2, &relay.port);
  return relay;
}

// Counts calls, not deliveries: the count rises and true is returned even when DoSend drops the
// data.
bool CSender::SendData(const char* data, int length) {
  DoSend(data, length);
  sentCount_.fetch_add(1);
  return true;
}

// The last-heard time starts at construction, so the limit for an unanswered sender runs from the
// moment it was made.
CSenderUDP::CSenderUDP(CChannel& channel, CSenderNotify& owner, int mediaType, uint32_t senderId,
                       const RelayAddress& relay)
    : CSender(channel, owner),
      CSCTPSession(MessageLimitOf(mediaType)),
      hub_(channel.Hub()),
      construction_(relay),
      mediaType_(mediaType),
      kind_(KindOf(mediaType)),
      senderId_(senderId),
      lastHeardMs_(platform::MultimediaTimeMs()) {}

CSenderUDP::~CSenderUDP() = default;

bool CSenderUDP::Connect() {
  SetRelayAddress(construction_.ip0, construction_.ip1, construction_.ip2, construction_.port);
  if (!Open()) {
    Close();
    return false;
  }
  SendMcuConnect();
  return true;
}

// Sends one connect to each distinct address that is set: with ip0 equal to ip1 and another ip2,
// two go out. The first address to acknowledge becomes the session. Port 0 means no relay, and
// nothing is sent.
void CSenderUDP::SendMcuConnect() {
  DatagramWriter connect(kind_, TypeOf(mediaType_, P2P_PKT_MCU_CONNECT));
  connect.U32BE(channel_.GetChannelID()).U32BE(senderId_);
  const RelayAddress relay = GetRelay();
  if (relay.port == 0) return;
  if (relay.ip0 != 0) hub_.SendDatagram(connect.data(), connect.length(), relay.ip0, relay.port);
  if (relay.ip1 != 0 && relay.ip1 != relay.ip0) {
    hub_.SendDatagram(connect.data(), connect.length(), relay.ip1, relay.port);
  }
  if (relay.ip2 != 0 && relay.ip2 != relay.ip0 && relay.ip2 != relay.ip1) {
    hub_.SendDatagram(connect.data(), connect.length(), relay.ip2, relay.port);
  }
}

void CSenderUDP::Refresh() { lastHeardMs_.store(platform::MultimediaTimeMs()); }

// Until an acknowledgement has set the session's address there is nowhere to send, and the data is
// dropped.
void CSenderUDP::SendToRelay(const char* data, int length) {
  const uint32_t address = sessionAddress_.load();
  const uint16_t port = sessionPort_.load();
  if (address == 0 || port == 0) return;
  hub_.SendDatagram(data, length, address, port);
}

// Sends nothing without a session, or when this media type has no such packet. The repeats make up
// for lost datagrams.
void CSenderUDP::SendSessionPacket(P2PPacket packet, int times) {
  const uint32_t sessionId = sessionId_.load();
  const uint8_t type = TypeOf(mediaType_, packet);
  if (sessionId == 0 || type == peerworks::kNoType) return;
  DatagramWriter datagram(kind_, type);
  datagram.U32BE(sessionId);
  for (int i = 0; i < times; ++i) SendToRelay(datagram.data(), datagram.length());
}

bool CSenderUDP::IsRelayAddress(uint32_t address, uint16_t port) {
  const RelayAddress relay = GetRelay();
  // Unused slots hold 0, so a zero address has to be excluded or it would match one of them.
  return address != 0 && port == relay.port &&
         (address == relay.ip0 || address == relay.ip1 || address == relay.ip2);
}

bool CSenderUDP::IsFromSession(uint32_t address, uint16_t port) const {
  // The id is stored last, so an address read after it is the session's.
  return sessionId_.load() != 0 && address == sessionAddress_.load() && port == sessionPort_.load();
}

// The first acknowledgement from a contacted address makes the session. A repeat from there with
// the same id only refreshes the last-heard time; another id, or another of the relay's addresses,
// changes nothing. Id 0 is refused because it stands for no session.
void CSenderUDP::OnMcuConnectAck(uint32_t sessionId, uint32_t address, uint16_t port) {
  if (sessionId == 0) return;
  if (IsFromSession(address, port)) {
    if (sessionId == sessionId_.load()) Refresh();
    return;
  }
  if (!IsRelayAddress(address, port)) return;
  // The hub calls this under its sender table's lock, so nothing else takes the session between
  // the check and the store.
  if (sessionId_.load() != 0) return;
  sessionAddress_.store(address);
  sessionPort_.store(port);
  sessionId_.store(sessionId);
  Refresh();
  // Reached once per sender, since the checks above return as soon as a session exists.
  owner_.OnRelayConnected(*this, address);
}

void CSenderUDP::OnMcuStart(uint32_t value) {
  started_.store(true);
  Refresh();
  NotePeerHeard();
  startValue_.store(value);
  // Each START is acknowledged, repeated ones too, so a lost acknowledgement is made good by the
  // next START.
  SendSessionPacket(P2P_PKT_MCU_START_ACK, 1);
}

void CSenderUDP::Pause() {
  started_.store(false);
  Refresh();
  NotePeerHeard();
  SendSessionPacket(P2P_PKT_MCU_PAUSE_ACK, 1);
}

// Shows that the relay is there, but unlike START and PAUSE it does not count as hearing the peer.
void CSenderUDP::OnMcuFileKeepAlive() {
  Refresh();
  SendSessionPacket(P2P_PKT_MCU_FILE_KEEPALIVE_ACK, 1);
}

void CSenderUDP::OnBackData(const char* chunk, int length) {
  Refresh();
  Input(chunk, length);
}

bool CSenderUDP::Pump() {
  FeedSession(*this, *this, mediaType_);
  return CSCTPSession::Pump();
}

// The sender leaves the hub's table first, so no further datagram is handed to it. The disconnect
// needs the session and goes out before Close, three times because nothing can repeat it later.
// The deletion comes last.
void CSenderUDP::ReleaseConnections() {
  if (CLocalMCU* table = hub_.GetLocalMCU(mediaType_)) table->RemoveSender(senderId_, this);
  CSink::ReleaseConnections();
  SendSessionPacket(P2P_PKT_MCU_DISCONNECT, 3);
  Close();
  delete this;
}

bool CSenderUDP::IsEnable() { return allowed_.load() && started_.load() && sessionId_.load() != 0; }

bool CSenderUDP::IsDisconnected() {
  if (IsDead()) return true;
  uint32_t limit = kSilenceLimitMs;
  if (sessionAddress_.load() == 0 || sessionPort_.load() == 0) {
    // No acknowledgement yet: each check sends the connect again, in case the earlier ones were
    // lost, and the limit is 30 seconds in place of the usual silence limit.
    SendMcuConnect();
    limit = kUnansweredSenderLimitMs;
  }
  return IsSilentFor(&lastHeardMs_, limit);
}

int CSenderUDP::GetQueuedCount() { return GetCount(); }

uint32_t CSenderUDP::GetStartValue() { return startValue_.load(); }

void CSenderUDP::DoSend(const char* data, int length) {
  if (data == nullptr) return;
  switch (mediaType_) {
    case P2P_MEDIA_AUDIO: {
      // The upper bound keeps the frame and its header within the stack buffer. Audio skips the
      // queue, so a lost frame is not sent again.
      if (!IsEnable() || length <= 2 || length > kMaxAudioFrameLength + 4) return;
      char datagram[kDatagramBufferLength];
      DatagramWriter header(kind_, TypeOf(mediaType_, P2P_PKT_MCU_DATA));
      header.U32BE(sessionId_.load());
      std::memcpy(datagram, header.data(), header.length());
      std::memcpy(datagram + header.length(), data, length);
      SendToRelay(datagram, header.length() + length);
      return;
    }
    case P2P_MEDIA_VIDEO:
      if (!IsEnable() || length < 4) return;
      // A frame whose first byte is not 0 replaces a backlog: with 11 waiting they are all dropped
      // and only this one is queued; with 10 it joins them.
      if (data[0] != 0 && GetCount() > 10) Clear();
      break;
    default:
      // Files are queued even before the session exists or START arrives, so no part of the file
      // is lost while waiting.
      if (length <= 1) return;
      break;
  }
  if (std::unique_ptr<CDataBuffer> buffer = CopyToBuffer(data, length)) {
    Push(std::move(buffer));
    SendQueued(*this, *this, mediaType_, hub_);
  }
}

// Without a session nothing queued could leave, so waiting for it would not end. With one, both
// the queue and the chunks under way must be finished.
bool CSenderUDP::IsDrained() { return sessionId_.load() == 0 || (GetCount() == 0 && IsIdle()); }

// A single zero byte asks for a key frame. Other single bytes only count as hearing the peer;
// anything longer is data for the owner.
void CSenderUDP::OnMessage(const char* data, int length) {
  NotePeerHeard();
  if (length == 1 && data[0] == 0) {
    owner_.OnKeyFrameRequest();
  } else if (length > 1) {
    owner_.OnSinkData(sinkId_, data, length);
  }
}

void CSenderUDP::TransmitChunk(const char* chunk, int length) {
  char datagram[kDatagramBufferLength];
  DatagramWriter header(kind_, TypeOf(mediaType_, P2P_PKT_MCU_DATA));
  header.U32BE(sessionId_.load());
  // Checked before the copy: a negative length would turn into a huge size in memcpy, and a chunk
  // that is too long would run past the buffer.
  if (length < 0 || header.length() + length > kDatagramBufferLength) return;
  std::memcpy(datagram, header.data(), header.length());
  std::memcpy(datagram + header.length(), chunk, length);
  SendToRelay(datagram, header.length() + length);
}

CSenderTCP::CSenderTCP(CChannel& channel, CSenderNotify& owner, int mediaType,
                       const RelayAddress& relay)
    : CSender(channel, owner), hub_(channel.Hub()), construction_(relay), mediaType_(mediaType) {}

CSenderTCP::~CSenderTCP() = default;

// Only the first relay address is used. True means that a client was made, not that it is
// connected; the greeting waits for OnConnect.
bool CSenderTCP::Connect() {
  SetRelayAddress(construction_.ip0, construction_.ip1, construction_.ip2, construction_.port);
  const ProxyRecord proxy = hub_.Env().Proxy();
  const std::string host = GetIpAddr(construction_.ip0);
  ITcpClient* client = client_.Create([&] {
    return hub_.Env().Network().CreateTcpClient(this, host, construction_.port, proxy.type,
                                                proxy.host, proxy.port, proxy.user, proxy.password);
  });
  return client != nullptr;
}

void CSenderTCP::OnConnect() {
  ITcpClient* client = client_.Get();
  if (client == nullptr) return;
  DatagramWriter greeting;
  // Three words: the greeting code for the media type, the length 4 of what follows, and the
  // channel id.
  greeting.U32BE(SenderGreetingOf(mediaType_)).U32BE(4).U32BE(channel_.GetChannelID());
  client->Send(greeting.data(), greeting.length(), true);
}

// Accepts exactly four bytes that repeat the channel id. The owner gets address 0 if the client is
// already gone.
bool CSenderTCP::OnConnectReply(uint32_t code, const char* body, int length) {
  if (length != 4) return false;
  peerworks::DatagramReader reader(body, length);
  if (reader.U32BE() != channel_.GetChannelID()) return false;
  ITcpClient* client = client_.Get();
  owner_.OnRelayConnected(*this, client != nullptr ? client->GetRemoteIp() : 0);
  return true;
}

// One byte is a control code and is not passed on as data, even when unknown; longer input goes to
// the owner. The result is true for any input, null included.
bool CSenderTCP::OnReceive(const char* data, int length) {
  if (data == nullptr) return true;
  if (length >= 1) NotePeerHeard();
  if (length == 1) {
    switch (static_cast<uint8_t>(data[0])) {
      case P2P_TCP_START_AUDIO:
      case P2P_TCP_START_VIDEO:
        Start();
        break;
      case P2P_TCP_PAUSE_AUDIO:
      case P2P_TCP_PAUSE_VIDEO:
        CSender::Pause();
        break;
      case P2P_TCP_KEYFRAME_REQUEST:
        owner_.OnKeyFrameRequest();
        break;
      default:
        break;
    }
  } else if (length > 1) {
    owner_.OnSinkData(sinkId_, data, length);
  }
  return true;
}

// Take empties the holder before the client is released, so a later Get finds null and not a
// released client.
void CSenderTCP::ReleaseConnections() {
  CSink::ReleaseConnections();
  if (ITcpClient* client = client_.Take()) client->Release();
  delete this;
}

bool CSenderTCP::IsEnable() {
  return client_.Get() != nullptr && allowed_.load() && started_.load();
}

bool CSenderTCP::IsDisconnected() {
  ITcpClient* client = client_.Get();
  if (client == nullptr) return false;
  if (client->IsClosed()) return true;
  // Counts only checks with nothing left to send. The 31st in a row sends one zero byte to keep
  // the connection in use, and DoSend sets the count back to 0.
  if (client->HasPendingData() == 0 && keepAlive_.fetch_add(1) + 1 > 30) {
    keepAlive_.store(0);
    const char zero = 0;
    client->Send(&zero, 1, false);
  }
  return false;
}

int CSenderTCP::GetQueuedCount() {
  ITcpClient* client = client_.Get();
  return client != nullptr ? client->HasPendingData() : 0;
}

// A missing or closed client counts as drained, since nothing more can leave through it and a
// caller would wait in vain.
bool CSenderTCP::IsDrained() {
  ITcpClient* client = client_.Get();
  return client == nullptr || client->IsClosed() || client->HasPendingData() == 0;
}

void CSenderTCP::DoSend(const char* data, int length) {
  if (data == nullptr || length <= 0 || !IsEnable()) return;
  if (ITcpClient* client = client_.Get()) client->Send(data, length, false);
  keepAlive_.store(0);
}

}  // namespace velotrix
