// Test vocabulary of the peer-to-peer library: an in-memory peer-to-peer blackboard with the
// semantics the library relies on (links, relays, NAT data, file channel records, transfer slots),
// a bus that records what is posted, media engines that count their calls, and an environment
// that bundles them for one peer. Every class is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "peer_environment.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/message_pump.h"
#include "stowbase/testing/null_cache_p2p.h"

namespace velotrix::peerworks::testing {

class FakeBlackboard final : public NullCacheP2P {
 public:
  void SetLocalIp(int ip) override;
  int GetLocalIp() override;

  // Links.
  void SetLinkState(P2PLinkParams params) override;
  bool IsLinkReached(int peerId) override;
  bool IsLinkFailed(int peerId) override;
  bool IsLinkPending(int peerId) override;
  bool GetLinkState(int peerId, P2PLinkState* out) override;
  void SetLinkReached(int peerId, int ip, int port) override;
  void ResetLinkState(int peerId) override;
  bool CountLinkProbe(int peerId, P2PLinkState* out) override;
  void SetLinkFailed(int peerId) override;

  // Relays and NAT data.
  int GetFirstMcuServer(McuServerInfo* out) override;
  unsigned GetNextMcuServer(unsigned index, McuServerInfo* out) override;
  void SetMcuServers(const McuServerInfo& server) override;
  NatInfo GetNatInfo() override;
  void SetNatAddress(int natIp, short natUdpPort) override;
  void SetLocalUdpPort(short port) override;
  short GetLocalUdpPort() override;

  // File channels.
  void SetOutgoingChannel(int peerId, int channelId, const FileChannelRecord& record) override;
  void SetOutgoingChannelProgress(int peerId, int channelId, int position, float rate) override;
  void SetOutgoingChannelAddress(int peerId, int channelId, const PeerAddress& address) override;
  void GetOutgoingChannel(int peerId, int channelId, FileChannelRecord* out) override;
  void SetIncomingChannel(int peerId, int channelId, const FileChannelRecord& record) override;
  void SetIncomingChannelProgress(int peerId, int channelId, int position, float rate) override;
  void SetIncomingChannelAddress(int peerId, int channelId, const PeerAddress& address) override;
  void GetIncomingChannel(int peerId, int channelId, FileChannelRecord* out) override;

  // Calls: the own and the peer's relay set-up.
  void SetLocalMcuInfo(int peerId, const McuCallInfo& info) override;
  void GetLocalMcuInfo(int peerId, McuCallInfo* out) override;
  void SetLocalAudioMcu(int peerId, const McuAddress& address) override;
  void SetLocalVideoMcu(int peerId, const McuAddress& address) override;
  void SetPeerMcuInfo(int peerId, const McuCallInfo& info) override;
  void GetPeerMcuInfo(int peerId, McuCallInfo* out) override;
  void SetPeerAudioMcu(int peerId, const McuAddress& address) override;
  void SetPeerVideoMcu(int peerId, const McuAddress& address) override;

  // Transfer slots; the maximum is 1 unless set.
  bool IsTransferLimitReached(int peerId) override;
  void CountTransfer(int peerId, int channelId, bool outgoing, bool start) override;
  void QueuePendingTransfer(int peerId, const PendingTransfer& transfer) override;
  void RemovePendingTransfer(int peerId, int channelId, short kind) override;
  int PopPendingTransfer(int peerId, PendingTransfer* out) override;
  void SetTransferMax(int maximum);
  int TransferCount(int peerId);
  size_t PendingCount(int peerId);

 private:
  CCritSec lock_;
  std::map<int, P2PLinkState> links_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<McuServerInfo> relays_ VELOTRIX_GUARDED_BY(lock_);
  NatInfo nat_ VELOTRIX_GUARDED_BY(lock_);
  std::map<std::pair<int, int>, FileChannelRecord> outgoing_ VELOTRIX_GUARDED_BY(lock_);
  std::map<std::pair<int, int>, FileChannelRecord> incoming_ VELOTRIX_GUARDED_BY(lock_);
  std::map<int, int> transfers_ VELOTRIX_GUARDED_BY(lock_);
  std::map<int, CallInfo> calls_ VELOTRIX_GUARDED_BY(lock_);
  int transferMax_ VELOTRIX_GUARDED_BY(lock_) = 1;
  std::map<int, std::deque<PendingTransfer>> pending_ VELOTRIX_GUARDED_BY(lock_);
};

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

// The environment of one test peer: its network, its own blackboard, bus and settings.
class TestEnvironment final : public PeerEnvironment {
 public:
  TestEnvironment(NetworkFactory& network, uint32_t userId) : network_(&network), userId_(userId) {}

  NetworkFactory& Network() override { return *network_; }
  FakeBlackboard& P2P() override { return blackboard_; }
  uint32_t OwnUserId() override { return userId_; }
  ProxyRecord Proxy() override;
  SystemSettingRecord SystemSetting() override;
  RecordingBus& Bus() override { return bus_; }
  CountingMedia& Media() override { return media_; }
  Result<std::string> GuardFolder() override;

  void SetProxy(const ProxyRecord& proxy);
  void SetSystemSetting(const SystemSettingRecord& setting);
  // Empty: no folder (the guard is skipped).
  void SetGuardFolder(const std::string& folder);

 private:
  NetworkFactory* const network_;
  const uint32_t userId_;
  FakeBlackboard blackboard_;
  RecordingBus bus_;
  CountingMedia media_;
  CCritSec lock_;
  ProxyRecord proxy_ VELOTRIX_GUARDED_BY(lock_);
  SystemSettingRecord setting_ VELOTRIX_GUARDED_BY(lock_);
  std::string guardFolder_ VELOTRIX_GUARDED_BY(lock_);
};

}  // namespace velotrix::peerworks::testing
