// The media relay on loopback: the public-address answer, sender and receiver legs over UDP and
// TCP with whole messages passed between them, and hostile datagrams that leave it unchanged.
#include "server_double/relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peerworks/wire/datagram.h"
#include "peerworks/wire/sctp_session.h"
#include "platform/testing/wait_until.h"
#include "sockyard/sockyard.h"

namespace velotrix::server {
namespace {

using peerworks::DatagramReader;
using peerworks::DatagramWriter;

using velotrix::testing::WaitUntil;

constexpr uint32_t kLoopback = 0x7F000001;

// A UDP socket that records what arrives.
class Datagrams final : public IUdpClientNotify {
 public:
  // The socket is made once the members its callbacks use exist.
  Datagrams() { client_ = CreateUdpClient(this, 0); }
  ~Datagrams() {
    if (client_ != nullptr) client_->Release();
  }
  void OnReceive(const char* data, int length, uint32_t address, uint16_t port) override {
    std::lock_guard<std::mutex> guard(lock_);
    received_.emplace_back(data, static_cast<size_t>(length));
  }
  void Send(const std::string& bytes, uint16_t port, uint32_t address = kLoopback) {
    client_->SendTo(bytes.data(), static_cast<int>(bytes.size()), address, port);
  }
  uint16_t Port() const { return client_->GetLocalPort(); }
  // The datagrams received so far whose first bytes are `prefix`.
  std::vector<std::string> With(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    for (const std::string& datagram : received_) {
      if (datagram.compare(0, prefix.size(), prefix) == 0) out.push_back(datagram);
    }
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> received_;
  IUdpClient* client_ = nullptr;
};

// A TCP connection to the relay that records replies and messages.
class Connection final : public ITcpClientNotify {
 public:
  Connection(uint16_t port, std::string greeting, const std::string& host = "127.0.0.1")
      : greeting_(std::move(greeting)) {
    std::lock_guard<std::mutex> guard(lock_);
    client_ = CreateTcpClient(this, host, port, 0, "", 0, "", "");
  }
  ~Connection() {
    ITcpClient* client;
    {
      std::lock_guard<std::mutex> guard(lock_);
      client = client_;
    }
    if (client != nullptr) client->Release();
  }
  void OnConnect() override {
    std::lock_guard<std::mutex> guard(lock_);
    client_->Send(greeting_.data(), static_cast<int>(greeting_.size()), true);
  }
  bool OnConnectReply(uint32_t code, const char* body, int length) override {
    std::lock_guard<std::mutex> guard(lock_);
    reply_ = std::string(body, static_cast<size_t>(length));
    return true;
  }
  bool OnReceive(const char* data, int length) override {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.emplace_back(data, static_cast<size_t>(length));
    return true;
  }
  void Send(const std::string& message) {
    std::lock_guard<std::mutex> guard(lock_);
    client_->Send(message.data(), static_cast<int>(message.size()), false);
  }
  std::string Reply() {
    std::lock_guard<std::mutex> guard(lock_);
    return reply_;
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }
  bool IsClosed() {
    std::lock_guard<std::mutex> guard(lock_);
    return client_->IsClosed();
  }

 private:
  std::mutex lock_;
  ITcpClient* client_ = nullptr;
  std::string greeting_;
  std::string reply_;
  std::vector<std::string> messages_;
};

std::string Control(uint32_t code, const std::string& body) {
  DatagramWriter writer;
  writer.U32BE(code).U32BE(static_cast<uint32_t>(body.size())).Append(body.data(), body.size());
  return writer.bytes();
}

std::string Words(std::initializer_list<uint32_t> words) {
  DatagramWriter writer;
  for (uint32_t word : words) writer.U32BE(word);
  return writer.bytes();
}

// One whole message as the single chunk of a session (sequence `sequence`).
std::string Chunk(uint16_t sequence, const std::string& message) {
  std::string chunk(12, '\0');
  chunk[0] = static_cast<char>(sequence >> 8);
  chunk[1] = static_cast<char>(sequence);
  chunk[3] = static_cast<char>(SCTP_FLAG_FIRST | SCTP_FLAG_LAST);
  return chunk + message;
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<MediaRelay>> started = MediaRelay::Start({});
    ASSERT_TRUE(started.ok()) << started.message();
    relay_ = std::move(*started);
  }
  std::unique_ptr<MediaRelay> relay_;
};

TEST_F(RelayTest, AnswersThePublicAddressQueryWithTheAskersAddress) {
  Datagrams asker;
  asker.Send(std::string(1, '\x07'), relay_->Port());
  ASSERT_TRUE(WaitUntil([&] { return !asker.With("\x07").empty(); }));
  DatagramWriter expected;
  expected.U8(7).U32BE(kLoopback).U16BE(asker.Port());
  EXPECT_EQ(asker.With("\x07")[0], expected.bytes());
}

// The relay is bound to loopback alone, the address velotrix-server names: another address of the
// machine (127.0.0.2, which reaches the same interface) finds nothing there, over TCP or UDP.
TEST_F(RelayTest, ListensOnLoopbackOnly) {
  EXPECT_EQ(relay_->Address(), kLoopback);
  Connection elsewhere(relay_->Port(), Control(1, ""), "127.0.0.2");
  EXPECT_TRUE(WaitUntil([&] { return elsewhere.IsClosed(); }));
  Datagrams asker;
  asker.Send(std::string(1, '\x07'), relay_->Port(), kLoopback + 1);
  asker.Send(std::string(1, '\x07'), relay_->Port());
  ASSERT_TRUE(WaitUntil([&] { return asker.With("\x07").size() >= 1; }));
  asker.Send(std::string(1, '\x07'), relay_->Port());
  ASSERT_TRUE(WaitUntil([&] { return asker.With("\x07").size() >= 2; }));
  // The answers to the loopback queries only: the other reached no one.
  EXPECT_EQ(asker.With("\x07").size(), 2u);
}

TEST_F(RelayTest, UdpSenderReachesATcpReceiverAndBack) {
  constexpr uint32_t kChannel = 0xCAFE0001;
  Datagrams sender;
  sender.Send(DatagramWriter(P2P_KIND_FILE, 64).U32BE(kChannel).U32BE(7).bytes(), relay_->Port());
  ASSERT_TRUE(WaitUntil([&] { return !sender.With(std::string("\x06\x41", 2)).empty(); }));
  const std::string ack = sender.With(std::string("\x06\x41", 2))[0];
  ASSERT_EQ(ack.size(), 14u);
  DatagramReader reader(ack.data() + 2, 12);
  EXPECT_EQ(reader.U32BE(), 7u);
  const uint32_t session = reader.U32BE();
  sender.Send(DatagramWriter(P2P_KIND_FILE, 64).U32BE(kChannel).U32BE(7).bytes(), relay_->Port());
  ASSERT_TRUE(WaitUntil([&] { return sender.With(std::string("\x06\x41", 2)).size() == 2; }));
  EXPECT_EQ(sender.With(std::string("\x06\x41", 2))[1], ack);  // the same session again
  EXPECT_EQ(relay_->SenderLegs(), 1u);

  Connection receiver(relay_->Port(), Control(13, Words({kChannel, 0, 0, 0})));
  ASSERT_TRUE(WaitUntil([&] { return receiver.Reply().size() == 8; }));
  EXPECT_EQ(receiver.Reply().substr(0, 4), Words({kChannel}));
  ASSERT_TRUE(WaitUntil([&] { return relay_->ReceiverLegs() == 1; }));

  const std::string request("\x00\x00\x00\x00\x00\x10\x00\x00", 8);
  receiver.Send(request);
  ASSERT_TRUE(WaitUntil([&] { return !sender.With(std::string("\x06\x43", 2)).empty(); }));
  const std::string back = sender.With(std::string("\x06\x43", 2))[0];
  EXPECT_EQ(back.substr(2, 4), Words({7}));
  EXPECT_EQ(back.substr(6 + 12), request);

  sender.Send(DatagramWriter(P2P_KIND_FILE, 66).U32BE(session).bytes() + Chunk(0, "the block"),
              relay_->Port());
  ASSERT_TRUE(WaitUntil([&] { return !receiver.Messages().empty(); }));
  EXPECT_EQ(receiver.Messages()[0], "the block");
  // The relay acknowledged the chunk to the sender.
  ASSERT_TRUE(WaitUntil([&] {
    for (const std::string& datagram : sender.With(std::string("\x06\x43", 2))) {
      if (datagram.size() == 18 && (datagram[8] & 0x1F) == SCTP_CHUNK_ACK) return true;
    }
    return false;
  }));
}

TEST_F(RelayTest, GreetingsOfTheWrongLengthAreRefused) {
  Connection shortSender(relay_->Port(), Control(12, Words({1}).substr(0, 3)));
  Connection longReceiver(relay_->Port(), Control(13, Words({1, 2, 3, 4, 5})));
  Connection unknown(relay_->Port(), Control(99, Words({1})));
  ASSERT_TRUE(WaitUntil(
      [&] { return shortSender.IsClosed() && longReceiver.IsClosed() && unknown.IsClosed(); }));
  EXPECT_EQ(relay_->SenderLegs() + relay_->ReceiverLegs(), 0u);
}

TEST_F(RelayTest, HostileDatagramsMakeNoLegAndReachNoOne) {
  constexpr uint32_t kChannel = 0xCAFE0002;
  Connection receiver(relay_->Port(), Control(13, Words({kChannel, 0, 0, 0})));
  ASSERT_TRUE(WaitUntil([&] { return relay_->ReceiverLegs() == 1; }));
  Datagrams stranger;
  std::mt19937 random(7);
  for (uint8_t kind : {0, 1, 6, 7, 9}) {
    for (int type = 0; type < 80; ++type) {
      for (size_t length : {2, 5, 6, 9, 11, 13, 15, 21, 23, 27, 29, 1100}) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        bytes[0] = static_cast<char>(kind);
        bytes[1] = static_cast<char>(type);
        if (kind != 7) stranger.Send(bytes, relay_->Port());
      }
    }
  }
  // The answer to a query sent after them shows that every datagram before it that arrived was
  // handled (loopback may drop some of a burst; the query is repeated until one is answered).
  int polls = 0;
  ASSERT_TRUE(WaitUntil([&] {
    if (polls++ % 100 == 0) stranger.Send(std::string(1, '\x07'), relay_->Port());
    return !stranger.With("\x07").empty();
  }));
  EXPECT_EQ(relay_->SenderLegs(), 0u);
  EXPECT_EQ(relay_->ReceiverLegs(), 1u);
  EXPECT_TRUE(receiver.Messages().empty());
  EXPECT_EQ(relay_->ForwardedMessages(), 0u);
}

// Each leg that joins is told; a relay without UDP legs leaves a UDP connect unanswered (so the
// client turns to TCP) and still takes TCP legs and answers the public-address query.
TEST(RelayLegs, JoiningLegsAreToldAndUdpLegsAreLeftUnansweredWhenSwitchedOff) {
  constexpr uint32_t kChannel = 0xCAFE0003;
  for (const bool udpLegs : {true, false}) {
    SCOPED_TRACE(udpLegs ? "with UDP legs" : "TCP legs only");
    std::mutex lock;
    std::vector<std::string> told;
    RelayOptions options;
    options.udpLegs = udpLegs;
    options.onLeg = [&](const std::string& leg) {
      std::lock_guard<std::mutex> guard(lock);
      told.push_back(leg);
    };
    Result<std::unique_ptr<MediaRelay>> relay = MediaRelay::Start(std::move(options));
    ASSERT_TRUE(relay.ok()) << relay.message();
    const uint16_t port = (*relay)->Port();
    auto toldNow = [&] {
      std::lock_guard<std::mutex> guard(lock);
      return told;
    };

    Datagrams udpSender;
    udpSender.Send(DatagramWriter(P2P_KIND_FILE, 64).U32BE(kChannel).U32BE(7).bytes(), port);
    // The query's answer comes after the connect was handled.
    udpSender.Send(std::string(1, '\x07'), port);
    ASSERT_TRUE(WaitUntil([&] { return !udpSender.With("\x07").empty(); }));
    const std::string connectAck("\x06\x41", 2);
    if (udpLegs) {
      ASSERT_TRUE(WaitUntil([&] { return !udpSender.With(connectAck).empty(); }));
      EXPECT_EQ(toldNow(), std::vector<std::string>{"udp sender file channel=3405643779"});
    } else {
      EXPECT_TRUE(udpSender.With(connectAck).empty());
      EXPECT_EQ((*relay)->SenderLegs(), 0u);
      EXPECT_TRUE(toldNow().empty());
    }

    Connection tcpReceiver(port, Control(13, Words({kChannel + 1, 0, 0, 0})));
    ASSERT_TRUE(WaitUntil([&] { return tcpReceiver.Reply().size() == 8; }));
    // The reply goes out before the leg is told of, so the record may come a little later.
    const size_t toldBefore = udpLegs ? 1 : 0;
    ASSERT_TRUE(WaitUntil([&] { return toldNow().size() > toldBefore; }));
    EXPECT_EQ(toldNow().back(), "tcp receiver file channel=3405643780");
  }
}

}  // namespace
}  // namespace velotrix::server
