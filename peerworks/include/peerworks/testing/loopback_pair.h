// Two peers in one process on real loopback sockets, each with its own environment, hub (its
// worker running) and registry, optionally behind a NAT stand-in and a fault shim, with the media
// relay of the stand-in server in the same process and a FakeSwitch between them. Time runs on a
// scaled clock, so that the relay fall-back's time-outs pass quickly while datagrams take the
// time they take.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "entry_points_internal.h"
#include "instance_cache.h"
#include "peerworks/testing/fake_switch.h"
#include "peerworks/testing/fault_shim.h"
#include "peerworks/testing/nat_stand_in.h"
#include "peerworks/testing/scaled_clock.h"
#include "peerworks/testing/test_environment.h"
#include "platform/testing/scoped_temp_home.h"
#include "server_double/relay.h"

namespace velotrix::peerworks::testing {

struct LoopbackPeerOptions {
  std::optional<NatType> nat;
  std::optional<FaultPlan> faults;
  ProxyRecord proxy;
  SystemSettingRecord setting;
};

// One peer on loopback.
class LoopbackPeer {
 public:
  // `relayPort` 0: no relay in its list.
  LoopbackPeer(uint32_t userId, uint16_t relayPort, const LoopbackPeerOptions& options);
  ~LoopbackPeer();

  bool ok() const { return hub_ != nullptr; }
  SwitchedPeer Switched();
  TestEnvironment& Env() { return *environment_; }
  CLocalMCUManager& Hub() { return *hub_; }
  CP2PInstanceCache& Registry() { return registry_; }
  NatStandIn* Nat() { return nat_.get(); }
  FaultShim* Shim() { return shim_.get(); }
  uint32_t UserId() const { return userId_; }
  // Releases every channel of the registry.
  void ReleaseChannels(uint32_t peer);

 private:
  const uint32_t userId_;
  std::unique_ptr<NatStandIn> nat_;
  std::unique_ptr<FaultShim> shim_;
  std::unique_ptr<TestEnvironment> environment_;
  std::unique_ptr<CLocalMCUManager> hub_;
  CP2PInstanceCache registry_;
};

class LoopbackPair : public ::testing::Test {
 public:
  static constexpr uint32_t kSender = 5;
  static constexpr uint32_t kReceiver = 77;
  // Virtual seconds per real second. A time-out that must not pass keeps a generous real margin:
  // the 30 s a relay sender waits for its answer are 3 s of real time, the 4 s of a failed direct
  // link 400 ms, against datagrams that cross loopback in microseconds.
  static constexpr uint32_t kClockFactor = 10;

 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes both peers and the switch between them.
  void MakePeers(const LoopbackPeerOptions& sender, const LoopbackPeerOptions& receiver);
  // Runs the switch until `done` holds; false after `limit` of real time.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(120));
  // Offers `path` to the receiver, which accepts it into `target`; the sender's channel id.
  uint32_t Offer(const std::string& path, const std::string& target, int16_t kind = 1);
  // Offers, accepts and runs until both ends are done.
  bool Transfer(const std::string& path, const std::string& target, int16_t kind = 1);
  std::string Native(const std::string& name) { return home_.Path() + "/" + name; }
  // Whether the receiver's direct link to the sender was reached.
  bool DirectLinkReached();

  ScaledClock clock_{kClockFactor};
  std::optional<platform::ScopedClock> scope_;
  velotrix::testing::ScopedTempHome home_;
  std::unique_ptr<server::MediaRelay> relay_;
  std::unique_ptr<LoopbackPeer> sender_;
  std::unique_ptr<LoopbackPeer> receiver_;
  std::unique_ptr<FakeSwitch> switch_;
  std::unique_ptr<uint64_t> probeState_;  // the far NAT's arrivals before a probe round
};

}  // namespace velotrix::peerworks::testing
