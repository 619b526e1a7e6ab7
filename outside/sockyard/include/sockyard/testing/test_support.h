// Test vocabulary for Sockyard: recording notifies, an echo server, raw blocking sockets on
// loopback and waits on conditions with deadlines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/testing/wait_until.h"
#include "sockyard/sockyard.h"

namespace sockyard::testing {

using velotrix::testing::WaitUntil;

constexpr uint32_t kLoopback = 0x7F000001;

// [u32 BE code][u32 BE length][body].
std::string ControlMessage(uint32_t code, const std::string& body);
// [u32 BE length][bytes].
std::string Framed(const std::string& bytes);
std::string U32BE(uint32_t value);

// Everything a TCP client reports, guarded for the test thread to read.
class ClientRecorder : public ITcpClientNotify {
 public:
  void OnConnect() override;
  bool OnConnectReply(uint32_t code, const char* body, int length) override;
  bool OnReceive(const char* data, int length) override;
  void OnReceiveEnd() override;
  void OnClose() override { ++closes; }
  void OnSendQueueEmpty() override {
    ++emptySendQueues;
    pendingWhenEmpty = client.load() != nullptr ? client.load()->HasPendingData() : -1;
  }

  // Runs inside OnReceive after the message is recorded; its result is returned. Set under the
  // lock, so a callback on the client's thread sees what the test set before it sent anything.
  void SetOnMessage(std::function<bool(const std::string&)> onMessage);
  // Runs inside OnConnect.
  void SetOnConnect(std::function<void()> onConnect);
  std::atomic<bool> replyResult{true};
  // OnClose and OnSendQueueEmpty calls so far; with `client` set, what HasPendingData said at the
  // last OnSendQueueEmpty.
  std::atomic<int> closes{0};
  std::atomic<int> emptySendQueues{0};
  std::atomic<ITcpClient*> client{nullptr};
  std::atomic<int> pendingWhenEmpty{-1};

  int connects();
  std::vector<std::pair<uint32_t, std::string>> replies();
  std::vector<std::string> messages();
  size_t messageCount();
  // At each OnReceiveEnd, the number of messages received by then.
  std::vector<size_t> readEnds();
  bool WaitForConnect();
  bool WaitForReply();
  bool WaitForMessages(size_t count);

 private:
  velotrix::platform::Mutex lock_;
  std::function<bool(const std::string&)> onMessage_ VELOTRIX_GUARDED_BY(lock_);
  std::function<void()> onConnect_ VELOTRIX_GUARDED_BY(lock_);
  int connects_ VELOTRIX_GUARDED_BY(lock_) = 0;
  std::vector<std::pair<uint32_t, std::string>> replies_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<std::string> messages_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<size_t> readEnds_ VELOTRIX_GUARDED_BY(lock_);
};

// A TCP server on a free loopback port that takes every session, answers its control message with
// the control message {code + 1, same body} and echoes every message back.
class EchoServer : public ITcpServerNotify, public ITcpSessionNotify {
 public:
  EchoServer();
  ~EchoServer();
  bool ok() const { return server_ != nullptr; }
  uint16_t port() const { return port_; }
  ITcpServer* server() { return server_; }

  bool OnReceive(ITcpSession* session, uint32_t code, const char* body, int length) override;
  bool OnReceive(const char* data, int length) override;

  std::atomic<bool> acceptSessions{true};
  std::atomic<bool> echo{true};
  // Releases the server while it still holds its sessions, which go with it.
  void ReleaseServerFirst();
  std::vector<std::pair<uint32_t, std::string>> openings();
  std::vector<std::string> received();
  ITcpSession* LastSession();

 private:
  velotrix::platform::Mutex lock_;
  ITcpServer* server_ = nullptr;  // owner's thread only
  uint16_t port_ = 0;
  // The session that delivered the latest message.
  ITcpSession* last_ VELOTRIX_GUARDED_BY(lock_) = nullptr;
  std::vector<ITcpSession*> sessions_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<std::pair<uint32_t, std::string>> openings_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<std::string> received_ VELOTRIX_GUARDED_BY(lock_);
};

// Creates a Sockyard TCP server on a free port (the port of a fresh UDP client, as the hub does).
ITcpServer* CreateServerOnFreePort(ITcpServerNotify* notify, uint16_t* port);

// One connection through a proxy on loopback to an EchoServer.
struct ProxyAttempt {
  const char* name;
  std::string host;  // what the proxy is asked to reach; it resolves names itself
  std::string user;
  std::string password;
  bool connects;  // false: the proxy refuses and the client closes without OnConnect
};

// Opens a client through the proxy at 127.0.0.1:proxyPort to `server`, then checks the opening,
// the reply and one echoed message, or the clean failure.
void RunProxyAttempt(const ProxyAttempt& attempt, int proxyType, uint16_t proxyPort,
                     EchoServer* server);

// Blocking loopback sockets with a receive time-out, for peers that misbehave on purpose.
class RawSocket {
 public:
  RawSocket() = default;
  explicit RawSocket(int fd) : fd_(fd) {}
  ~RawSocket();
  RawSocket(RawSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RawSocket& operator=(RawSocket&& other) noexcept;

  static RawSocket Connect(uint16_t port);
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool WriteAll(const std::string& bytes);
  // Exactly `length` bytes, or what came before the peer closed or the time-out passed.
  std::string ReadExactly(size_t length);
  // True when the peer has closed (end of stream or reset) within the time-out.
  bool WaitForClose();
  void Close();

 private:
  int fd_ = -1;
};

// A loopback listener for raw peers.
class RawListener {
 public:
  RawListener();
  ~RawListener();
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  RawSocket Accept();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace sockyard::testing
