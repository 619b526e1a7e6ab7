#include "local_mcu.h"

#include <algorithm>

#include "channel.h"
#include "mcu_manager.h"
#include "notifies.h"
#include "peerworks/wire/datagram.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "receivers.h"
#include "sinks.h"
#include "stowbase/cache_p2p.h"

namespace velotrix {

using peerworks::DatagramReader;

namespace {

// An address of the peer's link record: where its own hub sends from.
bool IsPeerAddress(ICacheP2P& p2p, uint32_t peerUserId, uint32_t address) {
  P2PLinkState link;
  return address != 0 && p2p.GetLinkState(static_cast<int>(peerUserId), &link) &&
         (address == link.publicIp || address == link.privateIp);
}

// The peer's hub socket by its link record: a public or private address with its port. (A TCP
// connection's port is the system's choice, so only its address can be told.)
bool IsPeerSocket(ICacheP2P& p2p, uint32_t peerUserId, uint32_t address, uint16_t port) {
  P2PLinkState link;
  return address != 0 && p2p.GetLinkState(static_cast<int>(peerUserId), &link) &&
         ((address == link.publicIp && port == link.publicPort) ||
          (address == link.privateIp && port == link.privatePort));
}

// Addresses of the system's relay servers.
bool IsRelayServerAddress(ICacheP2P& p2p, uint32_t address) {
  if (address == 0) return false;
  McuServerInfo server;
  const int first = p2p.GetFirstMcuServer(&server);
  if (first < 0) return false;
  // The cursor comes back to the first record after the last; the bound keeps a list that
  // grows meanwhile from holding the walk.
  unsigned cursor = static_cast<unsigned>(first);
  for (int walked = 0; walked < 256; ++walked) {
    if (address == server.ip0 || address == server.ip1 || address == server.ip2) return true;
    cursor = p2p.GetNextMcuServer(cursor, &server);
    if (cursor == static_cast<unsigned>(first)) break;
  }
  return false;
}

}  // namespace

CLocalMCU::CLocalMCU(CLocalMCUManager& hub, int mediaType) : hub_(hub), mediaType_(mediaType) {}

CLocalMCU::~CLocalMCU() { RemoveAllSinks(); }

bool CLocalMCU::AddChannel(CChannel* channel) {
  CAutoLock guard(&channelLock_);
  return channels_.emplace(channel->GetChannelID(), channel).second;
}

void CLocalMCU::RemoveChannel(uint32_t channelId, CChannel* channel) {
  {
    CAutoLock guard(&channelLock_);
    auto it = channels_.find(channelId);
    if (it == channels_.end() || it->second != channel) return;
    channels_.erase(it);
  }
  // No sink of the channel can be added from here on: sinks join under the channel lock.
  RemoveSinksOfChannel(channelId);
}

void CLocalMCU::RemoveAllChannels() {
  CAutoLock guard(&channelLock_);
  channels_.clear();
}

void CLocalMCU::AddSink(uint32_t sinkId, std::unique_ptr<CSink> sink) {
  CAutoLock guard(&sinkLock_);
  sinks_[sinkId] = std::move(sink);
}

template <typename Pick>
std::unique_ptr<CSink> CLocalMCU::TakeSink(Pick&& pick) {
  CAutoLock guard(&sinkLock_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (!pick(*it->second)) continue;
    std::unique_ptr<CSink> sink = std::move(it->second);
    sinks_.erase(it);
    return sink;
  }
  return nullptr;
}

template <typename Pick>
void CLocalMCU::ReleaseSinks(Pick&& pick) {
  CAutoLock guard(&releaseLock_);
  // Released outside the sink lock: a sink's release waits for its connection's callbacks,
  // which may be waiting for this table.
  while (std::unique_ptr<CSink> sink = TakeSink(pick)) sink->ReleaseConnections();
}

void CLocalMCU::RemoveDisconnectedSinks() {
  ReleaseSinks([](CSink& sink) { return sink.IsDisconnected(); });
}

void CLocalMCU::RemoveAllSinks() {
  ReleaseSinks([](CSink&) { return true; });
}

void CLocalMCU::RemoveSinksOfChannel(uint32_t channelId) {
  ReleaseSinks([channelId](CSink& sink) { return sink.GetChannelID() == channelId; });
}

size_t CLocalMCU::SinkCount() {
  CAutoLock guard(&sinkLock_);
  return sinks_.size();
}

void CLocalMCU::AddReceiver(DatagramReceiver* receiver) {
  CAutoLock guard(&receiverLock_);
  receivers_[receiver->GetReceiverID()] = receiver;
}

void CLocalMCU::RemoveReceiver(uint32_t receiverId, DatagramReceiver* receiver) {
  CAutoLock guard(&receiverLock_);
  auto it = receivers_.find(receiverId);
  if (it != receivers_.end() && it->second == receiver) receivers_.erase(it);
}

void CLocalMCU::Housekeeping() { RemoveDisconnectedSinks(); }

CSinkUDP* CLocalMCU::FindUdpSink(uint32_t sinkId) {
  auto it = sinks_.find(sinkId);
  return it != sinks_.end() ? dynamic_cast<CSinkUDP*>(it->second.get()) : nullptr;
}

void CLocalMCU::Dispatch(const uint8_t* data, size_t length, uint32_t address, uint16_t port) {
  // `data` starts at the type byte; the table's lengths count the kind byte too.
  if (data == nullptr || length + 1 <= 2) return;
  const std::optional<P2PPacket> packet = peerworks::PacketOf(mediaType_, data[0]);
  if (!packet || !peerworks::IsLengthAllowed(*packet, length + 1)) return;
  const uint8_t* fields = data + 1;
  const size_t fieldLength = length - 1;
  switch (*packet) {
    case P2P_PKT_CONNECT:
      OnConnect(fields, fieldLength, address, port);
      break;
    case P2P_PKT_CONNECT_ACK:
    case P2P_PKT_START_ACK:
    case P2P_PKT_PAUSE_ACK:
    case P2P_PKT_FILE_KEEPALIVE_ACK:
    case P2P_PKT_SINK_DATA:
      ToReceiver(*packet, fields, fieldLength, address, port);
      break;
    case P2P_PKT_RECEIVER_DATA:
    case P2P_PKT_START:
    case P2P_PKT_PAUSE:
    case P2P_PKT_FILE_KEEPALIVE:
    case P2P_PKT_DISCONNECT:
      ToSink(*packet, fields, fieldLength, address, port);
      break;
    case P2P_PKT_MCU_CONNECT_ACK:
    case P2P_PKT_MCU_START:
    case P2P_PKT_MCU_PAUSE:
    case P2P_PKT_MCU_FILE_KEEPALIVE:
    case P2P_PKT_MCU_BACKDATA:
      ToSender(*packet, fields, fieldLength, address, port);
      break;
    default:
      break;  // rows a relay receives, not a peer
  }
}

void CLocalMCU::OnConnect(const uint8_t* data, size_t length, uint32_t address, uint16_t port) {
  DatagramReader reader(data, length);
  const uint32_t receiverId = reader.U32BE();
  const uint32_t channelId = reader.U32BE();
  const uint32_t userId = reader.U32BE();
  if (!reader.ok()) return;
  {
    CAutoLock guard(&sinkLock_);
    for (auto& [id, sink] : sinks_) {
      auto* udp = dynamic_cast<CSinkUDP*>(sink.get());
      if (udp != nullptr && udp->GetChannelID() == channelId &&
          udp->GetReceiverID() == receiverId) {
        udp->SendConnectAck();
        return;
      }
    }
  }
  // The sink lock is dropped before the channel lock: its holders reach channels.
  CAutoLock guard(&channelLock_);
  auto it = channels_.find(channelId);
  if (it == channels_.end()) return;
  CChannel* channel = it->second;
  // The stream is the peer's: a connect in anyone else's name, or from a socket that is not the
  // peer's hub, gets no sink.
  if (userId == 0 || channel->GetPeerUserID() != userId ||
      !IsPeerSocket(hub_.Env().P2P(), userId, address, port)) {
    return;
  }
  auto sink = channel->MakeSink([&] {
    return std::make_unique<CSinkUDP>(*channel, address, port, receiverId, userId, mediaType_);
  });
  if (!sink->Open()) {
    sink->ReleaseConnections();
    return;
  }
  CSinkUDP* raw = sink.get();
  // Joined while the channel lock is held, so that RemoveChannel, which erases the channel under
  // that lock first, finds every sink of it.
  CAutoLock sinkGuard(&sinkLock_);
  sinks_[raw->GetSinkID()] = std::move(sink);
  raw->SendConnectAck();
}

void CLocalMCU::ToReceiver(P2PPacket packet, const uint8_t* data, size_t length, uint32_t address,
                           uint16_t port) {
  DatagramReader reader(data, length);
  const uint32_t receiverId = reader.U32BE();
  const uint32_t sinkId = reader.U32BE();
  const std::string_view payload = reader.Rest();
  if (!reader.ok()) return;
  CAutoLock guard(&receiverLock_);
  auto it = receivers_.find(receiverId);
  if (it == receivers_.end()) return;
  DatagramReceiver* receiver = it->second;
  switch (packet) {
    case P2P_PKT_CONNECT_ACK:
      receiver->OnConnectAck(sinkId, address, port);
      break;
    case P2P_PKT_START_ACK:
      receiver->OnStartAck(sinkId, address, port);
      break;
    case P2P_PKT_PAUSE_ACK:
      receiver->OnPauseAck(sinkId, address, port);
      break;
    case P2P_PKT_FILE_KEEPALIVE_ACK:
      receiver->OnFileKeepAliveAck(sinkId, address, port);
      break;
    case P2P_PKT_SINK_DATA:
      receiver->OnSinkData(sinkId, payload.data(), static_cast<int>(payload.size()), address, port);
      break;
    default:
      break;
  }
}

void CLocalMCU::ToSink(P2PPacket packet, const uint8_t* data, size_t length, uint32_t address,
                       uint16_t port) {
  DatagramReader reader(data, length);
  const uint32_t sinkId = reader.U32BE();
  const std::string_view payload = reader.Rest();
  if (!reader.ok()) return;
  if (packet == P2P_PKT_DISCONNECT) {
    CAutoLock releaseGuard(&releaseLock_);
    std::unique_ptr<CSink> sink = TakeSink([&](CSink& candidate) {
      auto* udp = dynamic_cast<CSinkUDP*>(&candidate);
      return udp != nullptr && udp->GetSinkID() == sinkId && udp->IsFrom(address, port);
    });
    if (sink) {
      sink->MarkDisconnected();
      sink->ReleaseConnections();
    }
    return;
  }
  CAutoLock guard(&sinkLock_);
  CSinkUDP* sink = FindUdpSink(sinkId);
  // A sink's datagrams come from its receiver's address and port, and from nowhere else.
  if (sink == nullptr || !sink->IsFrom(address, port)) return;
  switch (packet) {
    case P2P_PKT_RECEIVER_DATA:
      sink->OnReceiverData(payload.data(), static_cast<int>(payload.size()));
      break;
    case P2P_PKT_START:
      sink->OnStart();
      break;
    case P2P_PKT_PAUSE:
      sink->OnPause();
      break;
    case P2P_PKT_FILE_KEEPALIVE:
      sink->OnFileKeepAlive();
      break;
    default:
      break;
  }
}

void CLocalMCU::ToSender(P2PPacket packet, const uint8_t* data, size_t length, uint32_t address,
                         uint16_t port) {
  DatagramReader reader(data, length);
  const uint32_t senderId = reader.U32BE();
  if (!reader.ok()) return;
  CAutoLock guard(&senderLock_);
  auto it = senders_.find(senderId);
  if (it == senders_.end()) return;
  CSenderUDP* sender = it->second;
  // The relay answers the connect from an address it was sent to; everything after comes from
  // the session's address. A datagram from anywhere else is a stranger's, whatever id it names.
  if (packet != P2P_PKT_MCU_CONNECT_ACK && !sender->IsFromSession(address, port)) return;
  switch (packet) {
    case P2P_PKT_MCU_CONNECT_ACK: {
      const uint32_t sessionId = reader.U32BE();
      if (reader.ok()) sender->OnMcuConnectAck(sessionId, address, port);
      break;
    }
    case P2P_PKT_MCU_START: {
      const uint32_t value = reader.U32BE();
      if (reader.ok()) sender->OnMcuStart(value);
      break;
    }
    case P2P_PKT_MCU_PAUSE:
      sender->Pause();
      break;
    case P2P_PKT_MCU_FILE_KEEPALIVE:
      sender->OnMcuFileKeepAlive();
      break;
    case P2P_PKT_MCU_BACKDATA: {
      const std::string_view chunk = reader.Rest();
      sender->OnBackData(chunk.data(), static_cast<int>(chunk.size()));
      break;
    }
    default:
      break;
  }
}

bool CLocalMCU::PumpSessions(uint32_t* dueMs) {
  bool sent = false;
  uint32_t due = kNothingDue;
  auto pump = [&](auto& session) {
    sent |= session.Pump();
    due = std::min(due, session.DueInMs());
  };
  {
    CAutoLock guard(&sinkLock_);
    for (auto& [id, sink] : sinks_) {
      if (auto* udp = dynamic_cast<CSinkUDP*>(sink.get())) pump(*udp);
    }
  }
  {
    CAutoLock guard(&receiverLock_);
    for (auto& [id, receiver] : receivers_) pump(*receiver);
  }
  {
    CAutoLock guard(&senderLock_);
    for (auto& [id, sender] : senders_) pump(*sender);
  }
  if (dueMs != nullptr) *dueMs = std::min(*dueMs, due);
  return sent;
}

void CLocalMCU::EndInputBatch() {
  {
    CAutoLock guard(&sinkLock_);
    for (auto& [id, sink] : sinks_) {
      if (auto* udp = dynamic_cast<CSinkUDP*>(sink.get())) udp->EndInputBatch();
    }
  }
  {
    CAutoLock guard(&receiverLock_);
    for (auto& [id, receiver] : receivers_) receiver->EndInputBatch();
  }
  CAutoLock guard(&senderLock_);
  for (auto& [id, sender] : senders_) sender->EndInputBatch();
}

CSender* CLocalMCU::CreateSenderUDP(CSenderNotify& owner, uint32_t channelId,
                                    const RelayAddress& relay) {
  CSenderUDP* sender = nullptr;
  {
    CAutoLock guard(&channelLock_);
    auto it = channels_.find(channelId);
    if (it == channels_.end()) return nullptr;
    CAutoLock senderGuard(&senderLock_);
    uint32_t id;
    do {
      // A relay datagram reaches a sender by the id it names, so the id must not be guessable:
      // a stranger who names a live one could answer in the relay's place.
      id = peerworks::RandomId();
    } while (senders_.count(id) != 0);
    CChannel* channel = it->second;
    sender =
        channel->MakeSink([&] { return new CSenderUDP(*channel, owner, mediaType_, id, relay); });
    senders_[id] = sender;
  }
  if (!sender->Connect()) {
    sender->ReleaseConnections();
    return nullptr;
  }
  return sender;
}

CSender* CLocalMCU::CreateSenderTCP(CSenderNotify& owner, uint32_t channelId,
                                    const RelayAddress& relay) {
  CAutoLock guard(&channelLock_);
  auto it = channels_.find(channelId);
  if (it == channels_.end()) return nullptr;
  CChannel* channel = it->second;
  auto* sender =
      channel->MakeSink([&] { return new CSenderTCP(*channel, owner, mediaType_, relay); });
  if (!sender->Connect()) {
    sender->ReleaseConnections();
    return nullptr;
  }
  return sender;
}

void CLocalMCU::RemoveSender(uint32_t senderId, CSenderUDP* sender) {
  CAutoLock guard(&senderLock_);
  auto it = senders_.find(senderId);
  if (it != senders_.end() && it->second == sender) senders_.erase(it);
}

bool CLocalMCU::AcceptTcpSink(const char* body, ITcpSession* session, ITcpServer* server,
                              uint32_t code, int length) {
  if (mediaType_ != P2P_MEDIA_FILE || session == nullptr || server == nullptr ||
      !server->HasSession(session)) {
    return false;
  }
  // A refused greeting closes its connection. A direct address that keeps naming wrong channels
  // has its wrong greetings looked at once a second, while one that names a live channel of the
  // peer there is always taken; a relay's address is shared by many users and is never slowed.
  // (A TCP connection's port is the system's choice, so only its address can be told.)
  const uint32_t address = session->GetRemoteIp();
  ICacheP2P& p2p = hub_.Env().P2P();
  const bool isRelay = IsRelayServerAddress(p2p, address);
  const uint64_t nowMs = platform::MonotonicMicros() / 1000;
  const bool isGreeting = code == kTcpReceiverGreetingFile && length == 4 && body != nullptr;
  uint32_t channelId = 0;
  if (isGreeting) {
    DatagramReader reader(body, length);
    channelId = reader.U32BE();
  }
  CAutoLock guard(&channelLock_);
  auto it = isGreeting ? channels_.find(channelId) : channels_.end();
  // Only the peer of the channel, or a relay that fetches for it, is served.
  const bool namesPeerChannel =
      it != channels_.end() &&
      (isRelay || IsPeerAddress(p2p, it->second->GetPeerUserID(), address));
  if (!isRelay) {
    if (!greetings_.MayGreet(address, namesPeerChannel, nowMs)) return false;
    if (!namesPeerChannel) greetings_.NoteWrong(address, nowMs);
  }
  if (!namesPeerChannel) return false;
  CChannel* channel = it->second;
  auto sink = channel->MakeSink([&] { return std::make_unique<CSinkTCP>(*channel, session); });
  // This runs on the server's thread, so none of the session's callbacks can come before the
  // sink is in the table.
  sink->Attach(kTcpReceiverGreetingFile);
  const uint32_t sinkId = sink->GetSinkID();
  CAutoLock sinkGuard(&sinkLock_);
  sinks_[sinkId] = std::move(sink);
  return true;
}

}  // namespace velotrix
