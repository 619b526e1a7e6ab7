// Test vocabulary of the peer-to-peer library: a bus that records what is posted, media engines
// that count their calls, and an environment that bundles them for one peer with the data
// manager's real peer blackboard. Every class is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "peer_environment.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/message_pump.h"

namespace velotrix::peerworks::testing {

// One element posted on the bus.
struct BusMessage {
  int queue;  // BUS_QUEUE_UI or BUS_QUEUE_SWITCH
  int type;
  std::string data;
};

class RecordingBus final : public IMessagePump {
 public:
  void PostToUI(int type, const std::string& data) override;
  void PostNumber(int type, uint32_t value) override;
  void Post(int type, const std::string& data) override;
  bool PopUI(std::string* out) override;
  bool Pop(std::string* out) override;
  void Release() override {}

  // Everything posted so far, oldest first.
  std::vector<BusMessage> Messages();
  // The messages posted since the last call, oldest first.
  std::vector<BusMessage> TakeNew();
  // How many messages of `type` were posted.
  size_t Count(int type);

 private:
  CCritSec lock_;
  std::vector<BusMessage> messages_ VELOTRIX_GUARDED_BY(lock_);
  size_t taken_ VELOTRIX_GUARDED_BY(lock_) = 0;
  size_t poppedUi_ VELOTRIX_GUARDED_BY(lock_) = 0;
  size_t popped_ VELOTRIX_GUARDED_BY(lock_) = 0;
};

class CountingMedia final : public MediaEngines {
 public:
  void InitVocalis() override { ++vocalisStarts; }
  void UnInitVocalis() override { ++vocalisStops; }
  void InitAudioIO(bool flag) override { ++audioStarts; }
  void UnInitAudioIO() override { ++audioStops; }
  std::atomic<int> vocalisStarts{0};
  std::atomic<int> vocalisStops{0};
  std::atomic<int> audioStarts{0};
  std::atomic<int> audioStops{0};
};

// The environment of one test peer: its network, its own blackboard (the data manager's, whose
// transfer maximum is 1 unless set), bus and settings.
class TestEnvironment final : public PeerEnvironment {
 public:
  TestEnvironment(NetworkFactory& network, uint32_t userId);

  NetworkFactory& Network() override { return *network_; }
  ICacheP2P& P2P() override { return *blackboard_; }
  uint32_t OwnUserId() override { return userId_; }
  ProxyRecord Proxy() override;
  SystemSettingRecord SystemSetting() override;
  RecordingBus& Bus() override { return bus_; }
  CountingMedia& Media() override { return media_; }
  Result<std::string> GuardFolder() override;
  uint32_t CallStallLimitMs() override { return callStallLimitMs_.load(); }

  void SetCallStallLimitMs(uint32_t limitMs) { callStallLimitMs_.store(limitMs); }
  void SetProxy(const ProxyRecord& proxy);
  void SetSystemSetting(const SystemSettingRecord& setting);
  // The most transfers at once with one peer that the blackboard allows.
  void SetTransferMax(int maximum) { transferMax_.store(maximum, std::memory_order_relaxed); }
  // Empty: no folder (the guard is skipped).
  void SetGuardFolder(const std::string& folder);

 private:
  NetworkFactory* const network_;
  const uint32_t userId_;
  std::atomic<int> transferMax_{1};
  std::atomic<uint32_t> callStallLimitMs_{kDefaultCallStallLimitMs};
  const std::unique_ptr<ICacheP2P> blackboard_;  // asks transferMax_
  RecordingBus bus_;
  CountingMedia media_;
  CCritSec lock_;
  ProxyRecord proxy_ VELOTRIX_GUARDED_BY(lock_);
  SystemSettingRecord setting_ VELOTRIX_GUARDED_BY(lock_);
  std::string guardFolder_ VELOTRIX_GUARDED_BY(lock_);
};

// The transfers waiting for a slot with `peer`, counted by taking them and queueing them again in
// their order: only while no hub runs on a thread of its own.
size_t PendingTransfers(ICacheP2P& blackboard, uint32_t peer);
// Whether no transfer with `peer` holds a slot: the limit is not reached at a maximum of one and
// is reached at zero, so the count is exactly 0. Leaves the maximum at one.
bool HoldsNoSlot(TestEnvironment& env, uint32_t peer);

}  // namespace velotrix::peerworks::testing
