// The TCP client: resolves, connects (through a proxy when one is set), then runs the framed
// stream. All of it, and every callback, runs on the client's own loop thread.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "event_loop.h"
#include "platform/timer_queue.h"
#include "proxy_handshake.h"
#include "sockyard/sockyard.h"
#include "sockyard/tcp_client_options.h"
#include "stream_channel.h"

namespace sockyard::detail {

// Holds the loop ahead of the stream, so that the io_context outlives the socket built on it.
struct LoopHolder {
  EventLoop loop_;
};

class TcpClient final : private LoopHolder, public ITcpClient, private StreamChannel {
 public:
  struct Target {
    std::string host;
    uint16_t port = 0;
    std::string proxyHost;  // empty without a proxy
    uint16_t proxyPort = 0;
  };

  // `handshake` is null without a proxy. The loop starts at once.
  TcpClient(ITcpClientNotify* notify, Target target, std::unique_ptr<ProxyHandshake> handshake,
            const TcpClientOptions& options);

  bool IsClosed() override { return IsStreamClosed(); }
  void Release() override;
  bool Send(const char* data, int length, bool isControl) override {
    return StreamChannel::Send(data, length, isControl);
  }
  int HasPendingData() override { return PendingCount(); }
  uint32_t GetLocalIp() override { return localIp_.load(); }
  uint32_t GetRemoteIp() override { return remoteIp_.load(); }
  void ClearSendQueue() override { ClearQueue(); }

 private:
  ~TcpClient() override;

  void BeginOpen();
  void OnOpenTimeOut();
  // Loop thread, or any thread once the loop has ended.
  void CancelOpenTimer();
  // Connects to endpoints_[index], else to the next one; the last one's failure closes the
  // stream.
  void ConnectTo(size_t index);
  void OnConnected(const asio::error_code& error);
  void WriteHandshake();
  void ReadHandshake();
  void FinishOpen(const std::string& leftover);
  void OnLoopEnded();
  void Teardown();

  bool DeliverControl(uint32_t code, const char* body, int length) override {
    return notify_->OnConnectReply(code, body, length);
  }
  bool DeliverMessage(const char* data, int length) override {
    return notify_->OnReceive(data, length);
  }
  void DeliverReadEnd() override { notify_->OnReceiveEnd(); }
  // Told through the gate, so never after Release.
  void OnStreamClosed() override;
  void OnSendQueueEmpty() override;

  ITcpClientNotify* const notify_;  // outlives Release
  const Target target_;
  const std::unique_ptr<ProxyHandshake> handshake_;
  const TcpClientOptions options_;
  asio::ip::tcp::resolver resolver_;
  std::vector<asio::ip::tcp::endpoint> endpoints_;  // what the resolver found; loop thread only
  velotrix::platform::TimerId openTimer_ = 0;       // loop thread; 0 while none is set
  std::string handshakeOutput_;                     // loop thread: the proxy bytes being written
  bool isOpen_ = false;                             // loop thread: OnConnect is due or done
  std::atomic<uint32_t> localIp_{0};
  std::atomic<uint32_t> remoteIp_{0};
};

}  // namespace sockyard::detail
