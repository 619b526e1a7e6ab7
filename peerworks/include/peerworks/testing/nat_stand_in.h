// NatStandIn: a network factory that puts a hub behind a NAT on loopback. The hub's own socket
// (its private address and port) takes nothing from outside; what it sends leaves from a mapping
// socket, and only the mappings take datagrams in:
//   full cone: one mapping for every destination, which anyone may send to;
//   symmetric: one mapping per destination, which only that destination may send to.
// So two peers behind full-cone NATs reach each other at the public addresses the relay tells
// them, and two behind symmetric NATs do not, and fall back to the relay. What the mappings take
// in reaches the hub one datagram at a time, as from one socket. TCP passes unchanged.
// Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peer_environment.h"
#include "platform/thread_annotations.h"

namespace velotrix::peerworks::testing {

enum class NatType { kFullCone, kSymmetric };

class NatStandIn final : public NetworkFactory {
 public:
  // `base` outlives the stand-in and what it makes.
  NatStandIn(NetworkFactory& base, NatType type) : base_(base), type_(type) {}

  IUdpClient* CreateUdpClient(IUdpClientNotify* notify, uint16_t port) override;
  ITcpServer* CreateTcpServer(ITcpServerNotify* notify, uint16_t port) override;
  ITcpClient* CreateTcpClient(ITcpClientNotify* notify, const std::string& host, uint16_t port,
                              int proxyType, const std::string& proxyHost, uint16_t proxyPort,
                              const std::string& proxyUser,
                              const std::string& proxyPassword) override;

  // Datagrams that arrived at the NAT (mappings and the private socket), and those it let in.
  uint64_t Arrived() const { return arrived_.load(); }
  uint64_t LetIn() const { return letIn_.load(); }

 private:
  class Client;
  friend class Client;
  NetworkFactory& base_;
  const NatType type_;
  std::atomic<uint64_t> arrived_{0};
  std::atomic<uint64_t> letIn_{0};
};

}  // namespace velotrix::peerworks::testing
