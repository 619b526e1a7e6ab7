// MemoryNetwork: an in-memory UDP network for deterministic tests of hubs, on the test's own
// thread. Each UDP client gets an address of its own (10.0.0.1, 10.0.0.2, ...) and a port; SendTo
// queues the datagram and Deliver hands the queue to the destinations' notifies, on the calling
// thread, until it is empty, each datagram a receive batch of its own. A filter may drop datagrams.
// TCP clients come from a factory the test may set; without one they are null, or, once the test
// lets them (SetTcpConnects), they connect to the TCP server on the port of the address they name,
// and what either end sends travels in the same queue as the datagrams, whole and in order (a
// TCP server's address is that of the UDP client on its port). Safe from any thread; callbacks run
// only inside Deliver.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peer_environment.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"

namespace velotrix::peerworks::testing {

struct Datagram {
  uint32_t fromAddress = 0;
  uint16_t fromPort = 0;
  uint32_t toAddress = 0;
  uint16_t toPort = 0;
  std::string bytes;
};

class MemoryNetwork final : public NetworkFactory {
 public:
  MemoryNetwork() = default;
  ~MemoryNetwork() override;

  IUdpClient* CreateUdpClient(IUdpClientNotify* notify, uint16_t port) override;
  ITcpServer* CreateTcpServer(ITcpServerNotify* notify, uint16_t port) override;
  ITcpClient* CreateTcpClient(ITcpClientNotify* notify, const std::string& host, uint16_t port,
                              int proxyType, const std::string& proxyHost, uint16_t proxyPort,
                              const std::string& proxyUser,
                              const std::string& proxyPassword) override;

  // The address the next UDP client gets; counts on from there.
  void SetNextAddress(uint32_t address);
  // The address of the client bound to `port`; 0 when none.
  uint32_t AddressOfPort(uint16_t port);

  // Queues a datagram as if a client had sent it (any source).
  void Inject(const Datagram& datagram);
  // Delivers queued datagrams, and those sent meanwhile, until none is left or `limit` were
  // delivered; datagrams to nobody are lost. Returns the number delivered.
  size_t Deliver(size_t limit = 1000000);
  // Every datagram sent (not injected) since the last call, oldest first.
  std::vector<Datagram> TakeSent();
  // Datagrams for which `drop` answers true are lost on sending (they still count as sent).
  void SetDropFilter(std::function<bool(const Datagram&)> drop);
  // Whether CreateTcpClient without a factory connects in memory (true) or returns null (false,
  // the default).
  void SetTcpConnects(bool on);
  // What CreateTcpClient returns; without a factory see SetTcpConnects.
  using TcpClientFactory = std::function<ITcpClient*(ITcpClientNotify*, const std::string& host,
                                                     uint16_t port, int proxyType)>;
  void SetTcpClientFactory(TcpClientFactory factory);
  // TCP clients asked for: host, port and proxy type, oldest first.
  struct TcpRequest {
    std::string host;
    uint16_t port;
    int proxyType;
  };
  std::vector<TcpRequest> TcpRequests();

 private:
  class Client;
  friend class Client;
  class TcpServer;
  class TcpClient;
  class TcpSession;
  struct TcpLink;
  // What waits in the queue: a datagram, or a step of a TCP connection (`link` set).
  enum class TcpStep { kNone, kConnect, kToServer, kToClient };
  struct Pending {
    Datagram datagram;  // for a TCP step, the message in `bytes`
    std::shared_ptr<TcpLink> link;
    TcpStep step = TcpStep::kNone;
    bool isControl = false;
  };

  void Send(Client* from, const char* data, int length, uint32_t address, uint16_t port);
  void Forget(Client* client);
  ITcpClient* ConnectTcp(ITcpClientNotify* notify, const std::string& host, uint16_t port);
  // The TCP end sends a message; false when it may not (see ITcpClient::Send).
  bool SendTcp(const std::shared_ptr<TcpLink>& link, bool fromClient, const char* data, int length,
               bool isControl);
  void DeliverTcp(const Pending& pending);
  void CloseLinkLocked(TcpLink& link) VELOTRIX_REQUIRES(lock_);
  // Closes the session's connection and takes it out of its link and server; the caller deletes
  // it.
  void ForgetSessionLocked(TcpSession& session) VELOTRIX_REQUIRES(lock_);

  CCritSec lock_;
  uint32_t nextAddress_ VELOTRIX_GUARDED_BY(lock_) = 0x0A000001;
  uint16_t nextPort_ VELOTRIX_GUARDED_BY(lock_) = 40000;
  std::map<std::pair<uint32_t, uint16_t>, Client*> clients_ VELOTRIX_GUARDED_BY(lock_);
  std::map<std::pair<uint32_t, uint16_t>, TcpServer*> tcpServers_ VELOTRIX_GUARDED_BY(lock_);
  bool tcpConnects_ VELOTRIX_GUARDED_BY(lock_) = false;
  std::deque<Pending> queue_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<Datagram> sent_ VELOTRIX_GUARDED_BY(lock_);
  std::function<bool(const Datagram&)> drop_ VELOTRIX_GUARDED_BY(lock_);
  TcpClientFactory tcpFactory_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<TcpRequest> tcpRequests_ VELOTRIX_GUARDED_BY(lock_);
  CCritSec deliverLock_;  // one Deliver at a time
};

// A TCP session that records what is sent on it (the first 100000 messages), for sinks built
// by hand. Sends may come from several threads; the test reads the records once they stopped.
class RecordingSession final : public ITcpSession {
 public:
  bool IsClosed() override { return closed; }
  void Release() override { released = true; }
  bool Send(const char* data, int length, bool isControl) override;
  void SetNotify(ITcpSessionNotify* newNotify) override { notify = newNotify; }
  int HasPendingData() override { return pending; }
  uint32_t GetRemoteIp() override { return remoteIp; }

  CCritSec sendLock;
  std::vector<std::pair<std::string, bool>> sent;  // bytes, control flag
  ITcpSessionNotify* notify = nullptr;
  bool closed = false;
  bool released = false;
  int pending = 0;
  uint32_t remoteIp = 0xC0A80107;  // the fixtures' peer address
};

// A TCP client that records what is sent on it (the first 100000 messages) and lets the test
// play the far end. Sends may come from several threads, as they do on a real client.
class RecordingClient final : public ITcpClient {
 public:
  explicit RecordingClient(ITcpClientNotify* notify) : notify(notify) {}
  bool IsClosed() override { return closed; }
  void Release() override { released = true; }
  bool Send(const char* data, int length, bool isControl) override;
  int HasPendingData() override { return pending; }
  uint32_t GetLocalIp() override { return 0x0A0000FE; }
  uint32_t GetRemoteIp() override { return remoteIp; }
  void ClearSendQueue() override { ++clears; }

  ITcpClientNotify* const notify;
  CCritSec sendLock;
  std::vector<std::pair<std::string, bool>> sent;
  bool closed = false;
  bool released = false;
  int pending = 0;
  int clears = 0;
  uint32_t remoteIp = 0x0A000063;
};

}  // namespace velotrix::peerworks::testing
