// The TCP server and its sessions. The server's loop thread accepts, reads and writes for every
// session and runs all their callbacks. Sessions are shared pointers: the server's table holds
// one until the session is released or dropped, and each pending handler holds one.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "event_loop.h"
#include "platform/mutex.h"
#include "sockyard/sockyard.h"
#include "stream_channel.h"
#include "tcp_client.h"

namespace sockyard::detail {

class TcpServer;

class TcpSession final : public ITcpSession,
                         public StreamChannel,
                         public std::enable_shared_from_this<TcpSession> {
 public:
  TcpSession(TcpServer* server, asio::ip::tcp::socket socket);
  ~TcpSession() override;

  // Loop thread: sending opens and reading starts.
  void Start();
  // No callback starts after this; see CallbackGate::Close.
  void CloseGate() { gate_.Close(); }
  // Loop thread, or the releasing thread once the loop has ended: no callback after it; the
  // stream closes.
  void Shutdown();
  // Loop thread: counts one CheckSessions; true when a session that never opened has had its time.
  bool CountCheck();

  bool IsClosed() override { return IsStreamClosed(); }
  void Release() override;
  bool Send(const char* data, int length, bool isControl) override {
    return StreamChannel::Send(data, length, isControl);
  }
  void SetNotify(ITcpSessionNotify* notify) override { notify_.store(notify); }
  int HasPendingData() override { return PendingCount(); }
  uint32_t GetRemoteIp() override { return remoteIp_; }

 private:
  std::shared_ptr<void> KeepAlive() override { return shared_from_this(); }
  bool DeliverControl(uint32_t code, const char* body, int length) override;
  bool DeliverMessage(const char* data, int length) override;
  void OnStreamClosed() override;

  TcpServer* const server_;  // outlives the session's handlers: its Release drains them
  uint32_t remoteIp_ = 0;    // set at construction
  std::atomic<ITcpSessionNotify*> notify_{nullptr};
  bool isOpened_ = false;     // loop thread: the control message has arrived
  bool isHandedOut_ = false;  // loop thread: the server notify took the session
  int checkCount_ = 0;        // loop thread
};

class TcpServer final : private LoopHolder, public ITcpServer {
 public:
  // On `address` (0: every interface); null when the port cannot be bound.
  static TcpServer* Create(ITcpServerNotify* notify, uint32_t address, uint16_t port);

  void Release() override;
  bool HasSession(ITcpSession* session) override;
  void CheckSessions() override;

  ITcpServerNotify* notify() const { return notify_; }
  asio::io_context& io() { return loop_.io(); }
  // Takes the session out of the table; any thread.
  void Forget(TcpSession* session);

 private:
  explicit TcpServer(ITcpServerNotify* notify);
  ~TcpServer();

  asio::error_code Listen(uint32_t address, uint16_t port);
  void Accept();
  void SweepSessions();
  // Copies of every session in the table; the table stays as it is.
  std::vector<std::shared_ptr<TcpSession>> Sessions();
  void OnLoopEnded();
  void Teardown();

  ITcpServerNotify* const notify_;  // outlives Release
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer acceptRetryTimer_;
  // Never held while a callback runs or is awaited.
  velotrix::platform::Mutex sessionsLock_;
  // Keyed by the pointer handed to the user, so HasSession can look up any pointer.
  std::unordered_map<ITcpSession*, std::shared_ptr<TcpSession>> sessions_
      VELOTRIX_GUARDED_BY(sessionsLock_);
};

}  // namespace sockyard::detail
