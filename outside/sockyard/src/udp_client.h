// The UDP client: one socket, received on the client's own loop thread, written by SendTo from any
// thread straight through the kernel.
#pragma once

#include <array>
#include <asio.hpp>
#include <cstdint>
#include <shared_mutex>

#include "event_loop.h"
#include "sockyard/sockyard.h"
#include "tcp_client.h"

namespace sockyard::detail {

class UdpClient final : private LoopHolder, public IUdpClient {
 public:
  // On `address` (0: every interface); null when the port cannot be bound.
  static UdpClient* Create(IUdpClientNotify* notify, uint32_t address, uint16_t port);

  void Release() override;
  bool SendTo(const char* data, int length, uint32_t address, uint16_t port) override;
  uint16_t GetLocalPort() override { return localPort_; }

 private:
  explicit UdpClient(IUdpClientNotify* notify);
  ~UdpClient();

  asio::error_code Bind(uint32_t address, uint16_t port);
  void ReceiveNext();
  void OnLoopEnded();
  void Teardown();

  IUdpClientNotify* const notify_;  // outlives Release
  asio::ip::udp::socket socket_;
  uint16_t localPort_ = 0;
  // SendTo holds it shared around its use of the descriptor; Release holds it exclusively to stop
  // sending before the descriptor is closed, so a racing SendTo never writes to a reused number.
  std::shared_mutex sendLock_;
  int sendFd_ = -1;  // guarded by sendLock_; -1 once released
  CallbackGate gate_;
  std::array<char, 65536> receiveBuffer_;  // loop thread
  asio::ip::udp::endpoint sender_;         // loop thread
};

}  // namespace sockyard::detail
