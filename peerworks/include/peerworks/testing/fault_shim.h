// FaultShim: a network factory between Sockyard and a hub whose UDP sockets lose, repeat,
// reorder and delay outgoing datagrams by a seeded table, so that the reliable layer works over
// loss on loopback. A blackhole rule loses every datagram to chosen destinations (a relay that
// cannot be reached over UDP). TCP passes unchanged. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>

#include "peer_environment.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"

namespace velotrix::peerworks::testing {

struct FaultPlan {
  uint32_t seed = 1;
  // Chances in percent, drawn per datagram in this order.
  int dropPercent = 0;
  int duplicatePercent = 0;
  int reorderPercent = 0;  // held until the next datagram has gone
  int delayPercent = 0;    // held for delayMs of the current clock
  uint32_t delayMs = 50;
  // Datagrams it answers true for are all lost (a destination that cannot be reached).
  std::function<bool(const std::string& bytes, uint32_t address, uint16_t port)> blackhole;
};

struct FaultCounts {
  uint64_t sent = 0;
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t delayed = 0;
};

class FaultShim final : public NetworkFactory {
 public:
  // `base` outlives the shim and what it makes.
  FaultShim(NetworkFactory& base, FaultPlan plan);

  IUdpClient* CreateUdpClient(IUdpClientNotify* notify, uint16_t port) override;
  ITcpServer* CreateTcpServer(ITcpServerNotify* notify, uint16_t port) override;
  ITcpClient* CreateTcpClient(ITcpClientNotify* notify, const std::string& host, uint16_t port,
                              int proxyType, const std::string& proxyHost, uint16_t proxyPort,
                              const std::string& proxyUser,
                              const std::string& proxyPassword) override;

  // Replaces the plan (the random sequence goes on).
  void SetPlan(FaultPlan plan);
  FaultCounts Counts();

 private:
  class Client;
  struct Held {
    std::string bytes;
    uint32_t address;
    uint16_t port;
    uint32_t dueMs;  // delayed: when it goes; reordered: 0
    IUdpClient* via;
  };
  // The fate of one datagram; sends what is due, under the lock's protection of the plan.
  void Send(IUdpClient* via, const char* data, int length, uint32_t address, uint16_t port);
  void Forget(IUdpClient* via);

  NetworkFactory& base_;
  CCritSec lock_;
  FaultPlan plan_ VELOTRIX_GUARDED_BY(lock_);
  std::mt19937 random_ VELOTRIX_GUARDED_BY(lock_);
  std::deque<Held> held_ VELOTRIX_GUARDED_BY(lock_);
  FaultCounts counts_ VELOTRIX_GUARDED_BY(lock_);
};

}  // namespace velotrix::peerworks::testing
