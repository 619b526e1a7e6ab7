// Two peers in one process on the in-memory network, each with its own environment, hub and
// registry, joined by a FakeSwitch, and when asked the stand-in server's relay; the test drives
// both hubs, the relay, the network and the switch from its thread on a manual clock. Files for a
// transfer live in a temporary home.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "entry_points_internal.h"
#include "instance_cache.h"
#include "peerworks/testing/fake_switch.h"
#include "peerworks/testing/memory_network.h"
#include "peerworks/testing/test_environment.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_temp_home.h"
#include "server_double/relay.h"

namespace velotrix::peerworks::testing {

// A file's path in the system's form, UTF-8 with "\" separators, as the records carry it.
std::string SystemPath(const std::string& nativePath);
// Writes `size` bytes of a fixed pattern (seeded) to the native path.
void WritePatternFile(const std::string& nativePath, size_t size, uint32_t seed);
// The lower-case MD5 of a file, or "[FILE.NOT.EXISTS]".
std::string FileMd5(const std::string& nativePath);
bool Exists(const std::string& nativePath);
// The stand-in server's relay on `network`, without a worker: the caller takes its turns
// (MediaRelay::RunOnce). `options` hold but for the sockets and the worker. Null when it cannot
// bind. `network` outlives the relay.
std::unique_ptr<server::MediaRelay> StartMemoryRelay(MemoryNetwork& network,
                                                     server::RelayOptions options);

class MemoryPeerPair : public ::testing::Test {
 public:
  static constexpr uint32_t kSender = 5;
  static constexpr uint32_t kReceiver = 77;

 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the relay on the network (StartMemoryRelay) and names it to both peers as their relay
  // server; Drive takes its turns. Before any channel is made.
  void StartRelay(server::RelayOptions options = {});
  // The relay's address on the network.
  uint32_t RelayAddress() { return network_.AddressOfPort(relay_->Port()); }

  // Runs hubs, relay, network (16 datagrams a turn) and switch until `done` holds or `virtualMs`
  // of idle time passed.
  bool Drive(const std::function<bool()>& done, uint64_t virtualMs = 600000);

  // The sending side's channel for `path` (opened) and the receiving side's record of it with
  // `target`; returns the sender's channel (registered with its registry).
  ILocalFileChannel* Offer(const std::string& path, const std::string& target, int16_t kind = 1);
  // The receiver accepts: its channel starts and the sender reaches for its relay.
  IRemoteFileChannel* Accept(uint32_t channelId, int16_t kind = 1);
  // Sends `path` to `target` and drives until both ends are done.
  bool Transfer(const std::string& path, const std::string& target, int16_t kind = 1);

  std::string Native(const std::string& name) { return home_.Path() + "/" + name; }

  velotrix::testing::ScopedManualClock clock_;
  velotrix::testing::ScopedTempHome home_;
  MemoryNetwork network_;
  TestEnvironment senderEnv_{network_, kSender};
  TestEnvironment receiverEnv_{network_, kReceiver};
  std::unique_ptr<CLocalMCUManager> senderHub_;
  std::unique_ptr<CLocalMCUManager> receiverHub_;
  CP2PInstanceCache senderRegistry_;
  CP2PInstanceCache receiverRegistry_;
  std::unique_ptr<FakeSwitch> switch_;
  std::unique_ptr<server::MediaRelay> relay_;  // none until StartRelay
};

}  // namespace velotrix::peerworks::testing
