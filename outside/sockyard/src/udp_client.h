// The UDP client: one socket, received on the client's own loop thread, written by SendTo from any
// thread straight through the kernel. Each time the socket is readable the loop drains it, a batch
// of datagrams per system call (recvmmsg), and tells the notify where each batch ends; datagrams
// sent from inside those callbacks are queued and go out together (sendmmsg) after the batch.
#pragma once

#include <netinet/in.h>

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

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
  // Datagrams taken from the kernel per call, and queued sends per call.
  static constexpr int kBatchLength = 32;

  explicit UdpClient(IUdpClientNotify* notify);
  ~UdpClient();

  asio::error_code Bind(uint32_t address, uint16_t port);
  void ReceiveNext();
  // Reads and hands on what waits, batch by batch, until the socket is empty. False once the
  // client was released from inside a callback.
  bool Drain();
  // Sends the queued datagrams; loop thread.
  void FlushQueued();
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

  // Loop thread only: the receive batch's buffers (kMaxDatagramLength each) and headers.
  std::unique_ptr<char[]> receiveBuffers_;
  std::vector<mmsghdr> receiveHeaders_;
  std::vector<iovec> receiveVectors_;
  std::vector<sockaddr_in> receiveSources_;
  // Loop thread only: set while the callbacks of a batch run; SendTo then queues.
  bool isQueueing_ = false;
  struct Queued {
    size_t offset;  // into queuedBytes_
    size_t length;
    sockaddr_in to;
  };
  std::vector<Queued> queued_;
  std::vector<char> queuedBytes_;
};

}  // namespace sockyard::detail
