// A stranger on loopback during a live transfer: a UDP socket of its own on the peers' address
// sends every row a sender, a sink and a receiver take, with the ids the peers use right now
// (read off the wire), and a TCP connection from another loopback address greets the sender's
// hub as a file receiver. The stranger gets nothing back, and the file arrives whole.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "peerworks/testing/loopback_pair.h"
#include "peerworks/testing/peer_pair.h"
#include "peerworks/wire/datagram.h"
#include "peerworks/wire/sctp_session.h"
#include "public/bus_codes.h"
#include "sockyard/sockyard.h"

namespace velotrix::peerworks::testing {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

uint32_t WordAt(const std::string& bytes, size_t offset) {
  if (bytes.size() < offset + 4) return 0;
  DatagramReader reader(bytes.data() + offset, 4);
  return reader.U32BE();
}

// What the peers' shims saw leave, and the switches the test throws.
struct Wire {
  std::atomic<uint32_t> senderId{0};          // the sender's relay connect
  std::atomic<uint32_t> directReceiverId{0};  // the receiver's direct connect
  std::atomic<uint32_t> relayReceiverId{0};   // the receiver's connect to a relay
  std::atomic<uint32_t> sinkId{0};            // named by the receiver's direct requests
  std::atomic<uint32_t> relaySinkId{0};       // named by its requests to the relay
  std::atomic<bool> holdData{false};          // the sender's data chunks are lost
  std::atomic<bool> noProbes{false};          // the direct path never opens
};

bool IsProbe(const std::string& bytes) {
  return !bytes.empty() && (bytes[0] == P2P_KIND_PROBE || bytes[0] == P2P_KIND_PROBE_REPLY);
}

uint8_t TypeByte(const std::string& bytes) {
  return bytes.size() >= 2 && bytes[0] == static_cast<char>(P2P_KIND_FILE)
             ? static_cast<uint8_t>(bytes[1])
             : kNoType;
}

// A UDP socket of the stranger's that counts what it is sent.
class Stranger final : public IUdpClientNotify {
 public:
  Stranger() : socket_(CreateUdpClient(this, 0)) {}
  ~Stranger() {
    if (socket_ != nullptr) socket_->Release();
  }
  bool ok() const { return socket_ != nullptr; }
  void OnReceive(const char*, int, uint32_t, uint16_t) override { received_.fetch_add(1); }
  void Send(const std::string& bytes, uint16_t port) {
    socket_->SendTo(bytes.data(), static_cast<int>(bytes.size()), kLoopback, port);
  }
  uint64_t Received() const { return received_.load(); }

 private:
  IUdpClient* socket_;
  std::atomic<uint64_t> received_{0};
};

// One DATA chunk that holds a whole message.
std::string Chunk(uint16_t sequence, const std::string& payload) {
  std::string chunk(kChunkHeaderLength, '\0');
  chunk[0] = static_cast<char>(sequence >> 8);
  chunk[1] = static_cast<char>(sequence);
  chunk[3] = static_cast<char>(SCTP_FLAG_FIRST | SCTP_FLAG_LAST);
  return chunk + payload;
}

std::string Row(uint8_t type, std::initializer_list<uint32_t> words, const std::string& tail = "") {
  DatagramWriter row(P2P_KIND_FILE, type);
  for (uint32_t word : words) row.U32BE(word);
  return row.bytes() + tail;
}

class StrangerLoopback : public LoopbackPair {
 protected:
  void MakeWatchedPeers() {
    auto wire = wire_;
    const uint16_t relayPort = relay_->Port();
    LoopbackPeerOptions sender;
    sender.faults.emplace();
    sender.faults->blackhole = [wire](const std::string& bytes, uint32_t, uint16_t) {
      const uint8_t type = TypeByte(bytes);
      if (type == TypeOf(P2P_MEDIA_FILE, P2P_PKT_MCU_CONNECT)) {
        wire->senderId.store(WordAt(bytes, 6));
      }
      // Data chunks are longer than an acknowledgement's datagram.
      const bool isData =
          (type == TypeOf(P2P_MEDIA_FILE, P2P_PKT_SINK_DATA) && bytes.size() > 22) ||
          (type == TypeOf(P2P_MEDIA_FILE, P2P_PKT_MCU_DATA) && bytes.size() > 18);
      return (isData && wire->holdData.load()) || (IsProbe(bytes) && wire->noProbes.load());
    };
    LoopbackPeerOptions receiver;
    receiver.faults.emplace();
    receiver.faults->blackhole = [wire, relayPort](const std::string& bytes, uint32_t,
                                                   uint16_t port) {
      const uint8_t type = TypeByte(bytes);
      if (type == TypeOf(P2P_MEDIA_FILE, P2P_PKT_CONNECT)) {
        (bytes.size() == 14 ? wire->directReceiverId : wire->relayReceiverId)
            .store(WordAt(bytes, 2));
      }
      if (type == TypeOf(P2P_MEDIA_FILE, P2P_PKT_RECEIVER_DATA)) {
        (port == relayPort ? wire->relaySinkId : wire->sinkId).store(WordAt(bytes, 2));
      }
      return IsProbe(bytes) && wire->noProbes.load();
    };
    MakePeers(sender, receiver);
  }

  // Offers the file with the sender's data held back; returns once `ready` holds.
  uint32_t OfferHeld(const std::string& source, const std::string& target,
                     const std::function<bool()>& ready) {
    wire_->holdData.store(true);
    const uint32_t channel = Offer(source, target);
    if (channel == 0 || !RunUntil(ready)) return 0;
    return channel;
  }

  // Every row the sender's hub takes, with the live ids, from the stranger's socket.
  void SprayTheSender(Stranger& stranger, uint32_t channel) {
    const uint16_t port = sender_->Hub().GetLocalPort();
    const uint32_t sender = wire_->senderId.load();
    const uint32_t sink = wire_->sinkId.load();
    const std::string request("\0\0\0\0\0\x10\0\0", 8);
    for (uint16_t sequence = 0; sequence < 4; ++sequence) {
      stranger.Send(Row(65, {sender, 0x7777, 0}), port);
      stranger.Send(Row(68, {sender}), port);
      stranger.Send(Row(67, {sender}, Chunk(sequence, request)), port);
      stranger.Send(Row(62, {sink}, Chunk(sequence, request)), port);
      stranger.Send(Row(59, {sink}), port);
      stranger.Send(Row(57, {0x5151, channel, kReceiver}), port);
    }
    // Its goodbye last: were it taken, the receiver's sink would be gone.
    stranger.Send(Row(63, {sink}), port);
  }

  // Every row the receiver's hub takes, with the receiver's id and the sink it uses.
  void SprayTheReceiver(Stranger& stranger, uint32_t receiver, uint32_t sink) {
    const uint16_t port = receiver_->Hub().GetLocalPort();
    std::string block("\0\0\0\0\x10\0\0\0", 8);  // 16 bytes at 0: short, and not the file's
    block += std::string(16, 'S');
    for (uint16_t sequence = 0; sequence < 40; ++sequence) {
      stranger.Send(Row(58, {receiver, 0x7777}), port);
      stranger.Send(Row(60, {receiver, sink}), port);
      stranger.Send(Row(61, {receiver, sink}, Chunk(sequence, block)), port);
    }
  }

  // The sender's relay answered and the sender told the receiver where it is.
  bool RelayReady() {
    const std::string ready =
        std::to_string(kSender) + ":" + std::to_string(P2PEVT_FILE_SEND_RELAY_READY);
    const std::vector<std::string>& log = switch_->Log();
    return std::find(log.begin(), log.end(), ready) != log.end();
  }

  std::shared_ptr<Wire> wire_ = std::make_shared<Wire>();
};

// A connection from 127.0.0.2 greeting the hub as a file receiver of `channel`: true when the
// hub closes it without a word. A hub that took it would answer the greeting at once.
bool TcpStrangerIsTurnedAway(uint16_t hubPort, uint32_t channel) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(0x7F000002);
  sockaddr_in hub{};
  hub.sin_family = AF_INET;
  hub.sin_addr.s_addr = htonl(kLoopback);
  hub.sin_port = htons(hubPort);
  // A guard only: a refused connection is closed at once.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  bool turnedAway = false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&hub), sizeof hub) == 0) {
    DatagramWriter greeting;
    greeting.U32BE(kTcpReceiverGreetingFile).U32BE(4).U32BE(channel);
    if (::send(fd, greeting.data(), greeting.bytes().size(), 0) ==
        static_cast<ssize_t>(greeting.bytes().size())) {
      char answer[64];
      turnedAway = ::recv(fd, answer, sizeof answer, 0) <= 0;
    }
  }
  ::close(fd);
  return turnedAway;
}

TEST_F(StrangerLoopback, DirectTransferAnswersNoStrangerAndArrivesWhole) {
  MakeWatchedPeers();
  Stranger stranger;
  ASSERT_TRUE(stranger.ok());
  const std::string source = Native("source");
  WritePatternFile(source, 512 * 1024, 91);
  const uint32_t channel = OfferHeld(source, Native("target"), [&] {
    return RelayReady() && wire_->sinkId.load() != 0 && wire_->directReceiverId.load() != 0;
  });
  ASSERT_NE(channel, 0u);
  SprayTheSender(stranger, channel);
  SprayTheReceiver(stranger, wire_->directReceiverId.load(), wire_->sinkId.load());
  EXPECT_TRUE(TcpStrangerIsTurnedAway(sender_->Hub().GetLocalPort(), channel));
  wire_->holdData.store(false);
  ASSERT_TRUE(RunUntil([&] { return switch_->IsSent(channel) && switch_->IsReceived(channel); }));
  EXPECT_EQ(FileMd5(Native("target")), FileMd5(source));
  EXPECT_TRUE(DirectLinkReached());
  EXPECT_EQ(stranger.Received(), 0u);
}

TEST_F(StrangerLoopback, RelayTransferAnswersNoStrangerAndArrivesWhole) {
  MakeWatchedPeers();
  wire_->noProbes.store(true);
  switch_->afterProbe = nullptr;  // no probe arrives: nothing to wait for
  Stranger stranger;
  ASSERT_TRUE(stranger.ok());
  const std::string source = Native("source");
  WritePatternFile(source, 512 * 1024, 92);
  const uint64_t forwardedBefore = relay_->ForwardedMessages();
  // The relay receiver is connected once the relay passed the first request on.
  const uint32_t channel = OfferHeld(source, Native("target"), [&] {
    return RelayReady() && wire_->relaySinkId.load() != 0 &&
           relay_->ForwardedMessages() > forwardedBefore;
  });
  ASSERT_NE(channel, 0u);
  SprayTheSender(stranger, channel);
  SprayTheReceiver(stranger, wire_->relayReceiverId.load(), wire_->relaySinkId.load());
  EXPECT_TRUE(TcpStrangerIsTurnedAway(sender_->Hub().GetLocalPort(), channel));
  wire_->holdData.store(false);
  ASSERT_TRUE(RunUntil([&] { return switch_->IsSent(channel) && switch_->IsReceived(channel); }));
  EXPECT_EQ(FileMd5(Native("target")), FileMd5(source));
  EXPECT_FALSE(DirectLinkReached());
  EXPECT_EQ(stranger.Received(), 0u);
}

}  // namespace
}  // namespace velotrix::peerworks::testing
