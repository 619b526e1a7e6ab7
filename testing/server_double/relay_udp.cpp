// The relay's UDP legs: senders (P2P_PKT_MCU_... rows) and receivers (the relay form of
// P2P_PKT_CONNECT and the receiver rows), each with a reliable session of its own towards its
// far end (ours, or the literal one when the relay is told so). A leg takes datagrams only from
// the address and port that connected it.
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "peerworks/wire/datagram.h"
#include "peerworks/wire/sctp_session.h"
#include "platform/clock.h"
#include "relay_core.h"
#include "server_double/literal_session.h"

namespace velotrix::server {
namespace {

using peerworks::DatagramReader;
using peerworks::DatagramWriter;
using peerworks::KindOf;
using peerworks::TypeOf;

constexpr uint32_t kSilenceLimitMs = 180000;
constexpr uint32_t kFileKeepAliveMs = 10000;
// Messages waiting for a leg's session; a far end that takes nothing loses the rest.
constexpr size_t kOutboxLimit = 256;

class UdpLeg : public RelayLeg, public CSCTPSession {
 public:
  UdpLeg(MediaRelay::Core& core, uint32_t id, int mediaType, uint32_t channelId, bool isSender,
         uint32_t address, uint16_t port, uint32_t farId)
      : RelayLeg(core, id, mediaType, channelId, isSender),
        CSCTPSession(MessageLimitOf(mediaType)),
        address_(address),
        port_(port),
        farId_(farId),
        lastHeardMs_(platform::MultimediaTimeMs()) {
    if (core.HasLiteralUdpLegs()) {
      // The leg's own TransmitChunk and OnMessage serve either session.
      literal_ = std::make_unique<LiteralSession>(
          [this](const std::string& chunk) {
            TransmitChunk(chunk.data(), static_cast<int>(chunk.size()));
          },
          [this](const std::string& message) {
            OnMessage(message.data(), static_cast<int>(message.size()));
          });
    }
  }

  // Sent on the calling thread as far as the window allows; the rest waits for acknowledgements.
  void Deliver(const std::string& message) override {
    if (outbox_.size() < kOutboxLimit) outbox_.push_back(message);
    Pump();
    core_.NoteDue(DueInMs());
  }
  // One chunk from the far end.
  void TakeChunk(std::string_view chunk) {
    if (literal_ != nullptr) {
      literal_->Input(std::string(chunk));
    } else {
      Input(chunk.data(), static_cast<int>(chunk.size()));
    }
  }
  void EndInputBatch() override {
    if (!TakeInput() && literal_ == nullptr) return;
    FlushAck();
    Pump();  // acknowledgements make room for what waits
  }
  bool Pump() override {
    if (literal_ != nullptr) {
      // One message in the session at a time, as the description has it.
      if (literal_->IsIdle() && !outbox_.empty()) {
        literal_->QueueMessage(outbox_.front());
        outbox_.pop_front();
      }
      return literal_->Pump();
    }
    // Whole messages go into the session while it holds less than two windows of chunks, so
    // that each acknowledgement lets the next chunk go.
    while (!outbox_.empty() && PendingCount() < 2 * kMaxAdvertisedWindow) {
      QueueMessage(outbox_.front().data(), static_cast<int>(outbox_.front().size()));
      outbox_.pop_front();
    }
    return CSCTPSession::Pump();
  }
  uint32_t DueInMs() override {
    // The literal session lets one chunk into its window per pump: while it has work, it is
    // pumped again a millisecond later.
    if (literal_ != nullptr) return literal_->IsIdle() && outbox_.empty() ? kNothingDue : 1;
    return CSCTPSession::DueInMs();
  }
  bool Housekeeping() override {
    return !IsDead() && platform::MultimediaTimeMs() - lastHeardMs_ <= kSilenceLimitMs;
  }
  void Close() override {
    outbox_.clear();
    CSCTPSession::Close();
  }
  const char* Transport() const override { return "udp"; }

  bool IsFrom(uint32_t address, uint16_t port) const {
    return address == address_ && port == port_;
  }
  uint32_t farId() const { return farId_; }
  void Refresh() { lastHeardMs_ = platform::MultimediaTimeMs(); }

 protected:
  void Send(const DatagramWriter& datagram) {
    core_.SendTo(datagram.data(), datagram.length(), address_, port_);
  }
  uint8_t kind() const { return KindOf(mediaType()); }

 private:
  const uint32_t address_;
  const uint16_t port_;
  const uint32_t farId_;  // the sender id of a sender, the receiver id of a receiver
  uint32_t lastHeardMs_;  // under the relay's lock
  std::deque<std::string> outbox_;
  std::unique_ptr<LiteralSession> literal_;  // null: the leg's session is our CSCTPSession
};

class UdpSenderLeg final : public UdpLeg {
 public:
  using UdpLeg::UdpLeg;

  void SendConnectAck() {
    DatagramWriter ack(kind(), TypeOf(mediaType(), P2P_PKT_MCU_CONNECT_ACK));
    ack.U32BE(farId()).U32BE(id()).U32BE(0);
    Send(ack);
  }
  // Called with the relay's lock held (the analysis cannot tell this leg's core is the caller's).
  void OnData(std::string_view payload) VELOTRIX_NO_THREAD_SAFETY_ANALYSIS {
    Refresh();
    if (mediaType() == P2P_MEDIA_AUDIO) {
      core_.Forward(*this, std::string(payload));  // audio frames come raw
    } else {
      TakeChunk(payload);
    }
  }
  void SetStarted(bool started) override {
    const uint8_t type = TypeOf(mediaType(), started ? P2P_PKT_MCU_START : P2P_PKT_MCU_PAUSE);
    if (type == peerworks::kNoType) return;  // a file sender needs no start
    DatagramWriter datagram(kind(), type);
    datagram.U32BE(farId());
    if (started) datagram.U32BE(static_cast<uint32_t>(core_.Forwarded()));
    Send(datagram);
  }
  void RequestKeyFrame() override { Deliver(std::string(1, '\0')); }
  bool Housekeeping() override {
    if (mediaType() == P2P_MEDIA_FILE &&
        platform::MultimediaTimeMs() - lastKeepAliveMs_ >= kFileKeepAliveMs) {
      lastKeepAliveMs_ = platform::MultimediaTimeMs();
      DatagramWriter keepAlive(kind(), TypeOf(mediaType(), P2P_PKT_MCU_FILE_KEEPALIVE));
      keepAlive.U32BE(farId());
      Send(keepAlive);
    }
    return UdpLeg::Housekeeping();
  }

 protected:
  // Runs inside Input, which the relay calls with its lock held.
  void OnMessage(const char* data, int length) override VELOTRIX_NO_THREAD_SAFETY_ANALYSIS {
    core_.Forward(*this, std::string(data, static_cast<size_t>(length)));
  }
  void TransmitChunk(const char* chunk, int length) override {
    DatagramWriter datagram(kind(), TypeOf(mediaType(), P2P_PKT_MCU_BACKDATA));
    datagram.U32BE(farId()).Append(chunk, static_cast<size_t>(length));
    Send(datagram);
  }

 private:
  uint32_t lastKeepAliveMs_ = platform::MultimediaTimeMs();
};

class UdpReceiverLeg final : public UdpLeg {
 public:
  using UdpLeg::UdpLeg;

  void Answer(P2PPacket packet, int times) {
    DatagramWriter answer(kind(), TypeOf(mediaType(), packet));
    answer.U32BE(farId()).U32BE(id());
    for (int i = 0; i < times; ++i) Send(answer);
  }

 protected:
  // Runs inside Input, which the relay calls with its lock held.
  void OnMessage(const char* data, int length) override VELOTRIX_NO_THREAD_SAFETY_ANALYSIS {
    if (length == 1 && data[0] == 0) {
      core_.KeyFrameRequested(*this);
    } else if (length > 1) {
      core_.Forward(*this, std::string(data, static_cast<size_t>(length)));
    }
  }
  void TransmitChunk(const char* chunk, int length) override {
    DatagramWriter datagram(kind(), TypeOf(mediaType(), P2P_PKT_SINK_DATA));
    datagram.U32BE(farId()).U32BE(id()).Append(chunk, static_cast<size_t>(length));
    Send(datagram);
  }
};

// The row of a datagram at the relay: a file receiver starts and pauses with the audio numbers.
std::optional<P2PPacket> RelayPacketOf(int mediaType, uint8_t type) {
  if (mediaType == P2P_MEDIA_FILE && type == TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_START)) {
    return P2P_PKT_START;
  }
  if (mediaType == P2P_MEDIA_FILE && type == TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_PAUSE)) {
    return P2P_PKT_PAUSE;
  }
  return peerworks::PacketOf(mediaType, type);
}

template <typename Leg>
Leg* LegFrom(MediaRelay::Core& core, uint32_t id, int mediaType, uint32_t address, uint16_t port)
    VELOTRIX_REQUIRES(core.lock_) {
  auto* leg = dynamic_cast<Leg*>(core.FindLeg(id));
  return leg != nullptr && leg->mediaType() == mediaType && leg->IsFrom(address, port) ? leg
                                                                                       : nullptr;
}

}  // namespace

void HandleRelayDatagram(MediaRelay::Core& core, const uint8_t* data, size_t length,
                         uint32_t address, uint16_t port) {
  const int mediaType = peerworks::MediaTypeOfKind(data[0]);
  if (mediaType < 0 || length < 6) return;
  const std::optional<P2PPacket> packet = RelayPacketOf(mediaType, data[1]);
  if (!packet) return;
  DatagramReader reader(data + 2, length - 2);
  const uint32_t first = reader.U32BE();  // the id every row starts with
  switch (*packet) {
    case P2P_PKT_MCU_CONNECT: {
      const uint32_t senderId = reader.U32BE();
      if (length != 10 || !core.ServesUdpLegs()) return;
      auto* known = dynamic_cast<UdpSenderLeg*>(core.FindLegIf([&](RelayLeg& leg) {
        auto* sender = dynamic_cast<UdpSenderLeg*>(&leg);
        return sender != nullptr && sender->IsFrom(address, port) && sender->farId() == senderId &&
               sender->channelId() == first && sender->mediaType() == mediaType;
      }));
      if (known == nullptr) {
        auto leg = std::make_unique<UdpSenderLeg>(core, core.NextId(), mediaType, first, true,
                                                  address, port, senderId);
        if (!leg->Open()) return;
        known = static_cast<UdpSenderLeg*>(core.AddLeg(std::move(leg)));
        core.UpdateSender(mediaType, first);
      }
      known->Refresh();
      known->SendConnectAck();
      return;
    }
    case P2P_PKT_MCU_DATA:
      if (auto* leg = LegFrom<UdpSenderLeg>(core, first, mediaType, address, port)) {
        leg->OnData(reader.Rest());
      }
      return;
    case P2P_PKT_MCU_START_ACK:
    case P2P_PKT_MCU_PAUSE_ACK:
    case P2P_PKT_MCU_FILE_KEEPALIVE_ACK:
      if (length != 6) return;
      if (auto* leg = LegFrom<UdpSenderLeg>(core, first, mediaType, address, port)) {
        leg->Refresh();
      }
      return;
    case P2P_PKT_MCU_DISCONNECT:
      if (length == 6 && LegFrom<UdpSenderLeg>(core, first, mediaType, address, port)) {
        core.RemoveLeg(first);
      }
      return;
    case P2P_PKT_CONNECT: {
      // The relay form: receiver id, channel id, the sending peer's relay (three addresses, and
      // for audio and video its port and the peer); every named relay is this one.
      if (length != (mediaType == P2P_MEDIA_FILE ? 22u : 28u) || !core.ServesUdpLegs()) return;
      const uint32_t channelId = reader.U32BE();
      auto* known = dynamic_cast<UdpReceiverLeg*>(core.FindLegIf([&](RelayLeg& leg) {
        auto* receiver = dynamic_cast<UdpReceiverLeg*>(&leg);
        return receiver != nullptr && receiver->IsFrom(address, port) &&
               receiver->farId() == first && receiver->channelId() == channelId &&
               receiver->mediaType() == mediaType;
      }));
      if (known == nullptr) {
        auto leg = std::make_unique<UdpReceiverLeg>(core, core.NextId(), mediaType, channelId,
                                                    false, address, port, first);
        if (!leg->Open()) return;
        known = static_cast<UdpReceiverLeg*>(core.AddLeg(std::move(leg)));
        core.UpdateSender(mediaType, channelId);
      }
      known->Refresh();
      known->Answer(P2P_PKT_CONNECT_ACK, 1);
      return;
    }
    case P2P_PKT_RECEIVER_DATA:
      if (length < 8) return;
      if (auto* leg = LegFrom<UdpReceiverLeg>(core, first, mediaType, address, port)) {
        leg->Refresh();
        leg->TakeChunk(reader.Rest());
      }
      return;
    case P2P_PKT_START:
    case P2P_PKT_PAUSE:
    case P2P_PKT_FILE_KEEPALIVE: {
      if (length != 6) return;
      auto* leg = LegFrom<UdpReceiverLeg>(core, first, mediaType, address, port);
      if (leg == nullptr) return;
      leg->Refresh();
      if (*packet != P2P_PKT_FILE_KEEPALIVE) {
        leg->set_enabled(*packet == P2P_PKT_START);
        core.UpdateSender(mediaType, leg->channelId());
      }
      if (mediaType == P2P_MEDIA_FILE) {
        leg->Answer(P2P_PKT_FILE_KEEPALIVE_ACK, 1);
      } else {
        leg->Answer(*packet == P2P_PKT_START ? P2P_PKT_START_ACK : P2P_PKT_PAUSE_ACK, 1);
      }
      return;
    }
    case P2P_PKT_DISCONNECT:
      if (length == 6 && LegFrom<UdpReceiverLeg>(core, first, mediaType, address, port)) {
        core.RemoveLeg(first);
      }
      return;
    default:
      return;  // rows a relay sends, not receives
  }
}

}  // namespace velotrix::server
