// A fixture vocabulary for one hub on the in-memory network, driven from the test's thread: the
// hub's worker does not run (unless startWorker_), the test pumps it (Turn) and delivers datagrams
// (Deliver), on a manual clock. Channels for the tests record what their sinks hand them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channel.h"
#include "mcu_manager.h"
#include "notifies.h"
#include "peerworks/testing/memory_network.h"
#include "peerworks/testing/test_environment.h"
#include "peerworks/wire/datagram.h"
#include "platform/testing/scoped_manual_clock.h"

namespace velotrix::peerworks::testing {

// A channel that records the messages its sinks receive.
class RecordingChannel final : public CChannel {
 public:
  RecordingChannel(CLocalMCUManager& hub, int mediaType, uint32_t channelId, uint32_t peer)
      : CChannel(hub, mediaType, channelId, peer) {}
  ~RecordingChannel() override { Close(); }
  void OnSinkData(uint32_t sinkId, const char* data, int length) override {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.emplace_back(data, static_cast<size_t>(length));
    senders_.push_back(sinkId);
  }
  // The sink each message came through.
  std::vector<uint32_t> Senders() {
    std::lock_guard<std::mutex> guard(lock_);
    return senders_;
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> messages_;
  std::vector<uint32_t> senders_;
};

// A sender notify that records its relay reports and the messages of its sender.
class RecordingSenderNotify final : public CSenderNotify {
 public:
  RecordingSenderNotify(CLocalMCUManager& hub, int mediaType, uint32_t channelId, uint32_t peer)
      : CSenderNotify(hub, mediaType, channelId, peer) {}
  ~RecordingSenderNotify() override { Close(); }
  void OnSinkData(uint32_t /*sinkId*/, const char* data, int length) override {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.emplace_back(data, static_cast<size_t>(length));
  }
  void OnRelayConnected(CSender& sender, uint32_t ip) override {
    std::lock_guard<std::mutex> guard(lock_);
    relays_.push_back(ip);
  }
  std::vector<uint32_t> Relays() {
    std::lock_guard<std::mutex> guard(lock_);
    return relays_;
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> messages_;
  std::vector<uint32_t> relays_;
};

// A receiver notify that records what its receiver delivers.
class RecordingReceiverNotify final : public CReceiverNotify {
 public:
  RecordingReceiverNotify(CLocalMCUManager& hub, int mediaType, uint32_t channelId, uint32_t peer)
      : CReceiverNotify(hub, mediaType, channelId, peer) {}
  ~RecordingReceiverNotify() override {
    ReleaseReceiver();
    Close();
  }
  void OnData(const char* data, int length) override {
    std::lock_guard<std::mutex> guard(lock_);
    data_.emplace_back(data, static_cast<size_t>(length));
  }
  void OnConnected(uint32_t ip) override {
    std::lock_guard<std::mutex> guard(lock_);
    connected_.push_back(ip);
  }
  std::vector<std::string> Data() {
    std::lock_guard<std::mutex> guard(lock_);
    return data_;
  }
  std::vector<uint32_t> Connected() {
    std::lock_guard<std::mutex> guard(lock_);
    return connected_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> data_;
  std::vector<uint32_t> connected_;
};

// Hex digits of bytes, space-separated: "06 3A 00 01".
std::string Hex(const std::string& bytes);
// Bytes of big-endian fields after kind and type.
std::string Bytes(uint8_t kind, uint8_t type, std::initializer_list<uint32_t> words);

class HubFixture : public ::testing::Test {
 public:
  static constexpr uint32_t kOwnUser = 5;
  static constexpr uint32_t kPeerUser = 77;
  static constexpr uint32_t kPeerAddress = 0xC0A80107;  // 192.168.1.7
  static constexpr uint16_t kPeerPort = 5000;
  static constexpr uint32_t kStranger = 0xC0A801FE;

 protected:
  void SetUp() override;
  void TearDown() override;

  // The hub's own address on the network.
  uint32_t HubAddress() const { return hubAddress_; }
  uint16_t HubPort() const { return hub_->GetLocalPort(); }
  // Queues `bytes` towards the hub from address:port and delivers everything.
  void FromPeer(const std::string& bytes, uint32_t address = kPeerAddress,
                uint16_t port = kPeerPort);
  // Delivers everything queued.
  void Deliver() { network_.Deliver(); }
  // What the hub sent since the last call.
  std::vector<Datagram> Sent() { return network_.TakeSent(); }
  // What the hub sent to address:port since the last call (the rest is dropped).
  std::vector<std::string> SentTo(uint32_t address, uint16_t port);
  // One worker turn of the hub.
  bool Turn() { return hub_->RunOnce(); }
  // Gives the hub a link record of the peer at kPeerAddress:kPeerPort, as the direct-link
  // exchange leaves it: a sink is made only for a receiver on an address of that record.
  void KnowPeer();

  velotrix::testing::ScopedManualClock clock_;
  MemoryNetwork network_;
  TestEnvironment env_{network_, kOwnUser};
  // Set before SetUp for a hub whose worker runs (on the manual clock) rather than Turn.
  bool startWorker_ = false;
  std::unique_ptr<CLocalMCUManager> hub_;
  uint32_t hubAddress_ = 0;
};

}  // namespace velotrix::peerworks::testing
