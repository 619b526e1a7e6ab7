/*
 * Replaces the network with one queue in memory: UDP datagrams, TCP connects and TCP messages are
 * appended to it and reach their notifies when Deliver takes them out in order. Sends and releases
 * change the shared maps, links and queue under lock_, while notifies are called after it is left,
 * so they may send or release in turn. A TcpLink joins both ends of a TCP connection and lives as
 * long as an end or a queued entry refers to it. The recording classes at the end just store what
 * they are asked to send.
 */
#include "peerworks/testing/memory_network.h"

#include <algorithm>

namespace velotrix::peerworks::testing {

class MemoryNetwork::Client final : public IUdpClient {
 public:
  Client(MemoryNetwork& network, IUdpClientNotify* notify, uint32_t address, uint16_t port)
      : network_(network), notify_(notify), address_(address), port_(port) {}
  void Release() override {
    // Taken out of the map before it is freed, so datagrams still queued for it find no receiver
    // and are dropped.
    network_.Forget(this);
    delete this;
  }
  bool SendTo(const char* data, int length, uint32_t address, uint16_t port) override {
    if (length < 0 || (data == nullptr && length > 0)) return false;
    network_.Send(this, data, length, address, port);
    return true;
  }
  uint16_t GetLocalPort() override { return port_; }

  IUdpClientNotify* notify() const { return notify_; }
  uint32_t address() const { return address_; }

 private:
  ~Client() = default;
  MemoryNetwork& network_;
  IUdpClientNotify* const notify_;
  const uint32_t address_;
  const uint16_t port_;
};

namespace {

// Reads four bytes as big-endian: 00 00 01 02 gives 258. The caller makes sure that offset + 4
// bytes exist.
uint32_t WordAt(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

}  // namespace

// Both ends of one in-memory TCP connection, under the network's lock.
struct MemoryNetwork::TcpLink {
  ITcpClientNotify* clientNotify = nullptr;  // null once the client is released
  ITcpServerNotify* serverNotify = nullptr;  // null once the server is released
  ITcpSessionNotify* sessionNotify = nullptr;
  TcpServer* server = nullptr;    // null: nobody listened where the client connected
  TcpSession* session = nullptr;  // made with the connection; null once freed
  uint32_t serverAddress = 0;
  bool isConnected = false;  // OnConnect was delivered
  bool clientSentControl = false;
  bool sessionSentControl = false;
  bool isClosed = false;
  int clientPending = 0;  // messages of each end not yet delivered
  int sessionPending = 0;
};

class MemoryNetwork::TcpServer final : public ITcpServer {
 public:
  TcpServer(MemoryNetwork& network, ITcpServerNotify* notify, uint32_t address, uint16_t port)
      : network_(network), notify_(notify), address_(address), port_(port) {}
  void Release() override;
  bool HasSession(ITcpSession* session) override;
  void CheckSessions() override {}

  ITcpServerNotify* notify() const { return notify_; }
  std::pair<uint32_t, uint16_t> endpoint() const { return {address_, port_}; }
  // Sessions made for connections to it and not yet freed; under the network's lock.
  std::vector<TcpSession*> sessions;

 private:
  ~TcpServer() = default;
  MemoryNetwork& network_;
  ITcpServerNotify* const notify_;
  const uint32_t address_;
  const uint16_t port_;
};

class MemoryNetwork::TcpClient final : public ITcpClient {
 public:
  TcpClient(MemoryNetwork& network, std::shared_ptr<TcpLink> link)
      : network_(network), link_(std::move(link)) {}
  bool IsClosed() override {
    CAutoLock guard(&network_.lock_);
    return link_->isClosed;
  }
  void Release() override {
    {
      CAutoLock guard(&network_.lock_);
      // Connects and messages still queued for this client find no notify and are dropped. The
      // link itself survives as long as the session or the queue holds it.
      link_->clientNotify = nullptr;
      network_.CloseLinkLocked(*link_);
    }
    delete this;
  }
  bool Send(const char* data, int length, bool isControl) override {
    {
      CAutoLock guard(&network_.lock_);
      // A client can't send before its OnConnect was delivered, even when a server was found at
      // once.
      if (!link_->isConnected) return false;
    }
    return network_.SendTcp(link_, true, data, length, isControl);
  }
  int HasPendingData() override {
    CAutoLock guard(&network_.lock_);
    // A closed link reports nothing pending, though its undelivered entries may still be in the
    // queue.
    return link_->isClosed ? 0 : link_->clientPending;
  }
  uint32_t GetLocalIp() override { return 0; }
  uint32_t GetRemoteIp() override {
    CAutoLock guard(&network_.lock_);
    return link_->isConnected ? link_->serverAddress : 0;
  }
  // What was sent is in the network's queue already, as if the socket had taken it whole.
  void ClearSendQueue() override {}

 private:
  ~TcpClient() = default;
  MemoryNetwork& network_;
  const std::shared_ptr<TcpLink> link_;
};

class MemoryNetwork::TcpSession final : public ITcpSession {
 public:
  TcpSession(MemoryNetwork& network, std::shared_ptr<TcpLink> link)
      : network_(network), link_(std::move(link)) {}
  // Freed by Release, or by the network once it closed the session itself.
  ~TcpSession() = default;
  bool IsClosed() override {
    CAutoLock guard(&network_.lock_);
    return link_->isClosed;
  }
  void Release() override {
    {
      CAutoLock guard(&network_.lock_);
      // Also leaves the server's list, or the server's Release would free this session a second
      // time.
      network_.ForgetSessionLocked(*this);
    }
    delete this;
  }
  bool Send(const char* data, int length, bool isControl) override {
    return network_.SendTcp(link_, false, data, length, isControl);
  }
  void SetNotify(ITcpSessionNotify* notify) override {
    CAutoLock guard(&network_.lock_);
    link_->sessionNotify = notify;
  }
  int HasPendingData() override {
    CAutoLock guard(&network_.lock_);
    return link_->isClosed ? 0 : link_->sessionPending;
  }
  // A client of this network has no address of its own.
  uint32_t GetRemoteIp() override { return 0; }

  TcpLink& link() { return *link_; }

 private:
  MemoryNetwork& network_;
  const std::shared_ptr<TcpLink> link_;
};

// The caller holds lock_ and frees the session after leaving it. Closing the link makes messages
// still queued in either direction vanish when their turn comes.
void MemoryNetwork::ForgetSessionLocked(TcpSession& session) {
  TcpLink& link = session.link();
  link.sessionNotify = nullptr;
  link.session = nullptr;
  if (link.server != nullptr) {
    std::vector<TcpSession*>& sessions = link.server->sessions;
    sessions.erase(std::remove(sessions.begin(), sessions.end(), &session), sessions.end());
  }
  CloseLinkLocked(link);
}

void MemoryNetwork::TcpServer::Release() {
  std::vector<TcpSession*> left;
  {
    CAutoLock guard(&network_.lock_);
    auto own = network_.tcpServers_.find(endpoint());
    // A later server at the same endpoint replaces the map entry; the check keeps this release
    // from removing that one.
    if (own != network_.tcpServers_.end() && own->second == this) network_.tcpServers_.erase(own);
    // The list is moved out first, because ForgetSessionLocked erases from the server's own list
    // and would disturb the loop.
    left.swap(sessions);
    for (TcpSession* session : left) {
      TcpLink& link = session->link();
      // With no server on the link, ForgetSessionLocked skips the list, and a control message
      // still queued has no server notify to call.
      link.server = nullptr;
      link.serverNotify = nullptr;
      network_.ForgetSessionLocked(*session);
    }
  }
  for (TcpSession* session : left) delete session;
  delete this;
}

bool MemoryNetwork::TcpServer::HasSession(ITcpSession* session) {
  CAutoLock guard(&network_.lock_);
  for (TcpSession* own : sessions) {
    // The argument is compared but not followed, so asking about a freed session doesn't touch its
    // memory.
    if (own == session) return !own->link().isClosed;
  }
  return false;
}

MemoryNetwork::~MemoryNetwork() = default;

IUdpClient* MemoryNetwork::CreateUdpClient(IUdpClientNotify* notify, uint16_t port) {
  CAutoLock guard(&lock_);
  // Each UDP client gets an address of its own, so two clients may ask for the same port: with
  // nextAddress_ at 10, port 5000 gives (10, 5000), then (11, 5000). Port 0 takes the next number
  // from nextPort_.
  const uint32_t address = nextAddress_++;
  const uint16_t bound = port != 0 ? port : nextPort_++;
  auto* client = new Client(*this, notify, address, bound);
  clients_[{address, bound}] = client;
  return client;
}

ITcpServer* MemoryNetwork::CreateTcpServer(ITcpServerNotify* notify, uint16_t port) {
  CAutoLock guard(&lock_);
  // The server takes the address of a UDP client bound to the same port, or 0 if there is none, so
  // that client has to be created first. AddressOfPort takes lock_ again, so the lock has to allow
  // re-entry by its own thread.
  auto* server = new TcpServer(*this, notify, AddressOfPort(port), port);
  tcpServers_[server->endpoint()] = server;
  return server;
}

ITcpClient* MemoryNetwork::CreateTcpClient(ITcpClientNotify* notify, const std::string& host,
                                           uint16_t port, int proxyType,
                                           const std::string& proxyHost, uint16_t proxyPort,
                                           const std::string& proxyUser,
                                           const std::string& proxyPassword) {
  TcpClientFactory factory;
  bool connects = false;
  {
    CAutoLock guard(&lock_);
    // Recorded before anything is decided, so refused attempts show up in TcpRequests too.
    tcpRequests_.push_back({host, port, proxyType});
    factory = tcpFactory_;
    connects = tcpConnects_;
  }
  // A factory set by the test goes before the built-in connection and is called without lock_
  // held. With neither in force the result is null.
  if (factory) return factory(notify, host, port, proxyType);
  return connects && notify != nullptr ? ConnectTcp(notify, host, port) : nullptr;
}

ITcpClient* MemoryNetwork::ConnectTcp(ITcpClientNotify* notify, const std::string& host,
                                      uint16_t port) {
  auto link = std::make_shared<TcpLink>();
  link->clientNotify = notify;
  link->serverAddress = GetIpAddr(host);
  auto* client = new TcpClient(*this, link);
  CAutoLock guard(&lock_);
  auto it = tcpServers_.find({link->serverAddress, port});
  // The server is looked up now, not at delivery: one created after this point isn't found, and
  // the connect step then closes the link.
  if (it != tcpServers_.end()) {
    link->server = it->second;
    link->serverNotify = it->second->notify();
    // The session exists from here on, but the server first hears of it with the client's control
    // message.
    link->session = new TcpSession(*this, link);
    it->second->sessions.push_back(link->session);
  }
  Pending connect;
  connect.link = link;
  connect.step = TcpStep::kConnect;
  queue_.push_back(std::move(connect));
  return client;
}

bool MemoryNetwork::SendTcp(const std::shared_ptr<TcpLink>& link, bool fromClient, const char* data,
                            int length, bool isControl) {
  if (length < 0 || (data == nullptr && length > 0)) return false;
  CAutoLock guard(&lock_);
  if (link->isClosed) return false;
  // Each direction has its own flag, so both the client and the session have to open with a
  // control message.
  bool& sentControl = fromClient ? link->clientSentControl : link->sessionSentControl;
  Pending message;
  message.link = link;
  message.step = fromClient ? TcpStep::kToServer : TcpStep::kToClient;
  message.datagram.bytes.assign(data, static_cast<size_t>(length));
  if (!sentControl) {
    // The first message is the control message, [code][body length][body], its length matching.
    if (!isControl || length < 8 || WordAt(message.datagram.bytes, 4) != uint32_t(length) - 8) {
      return false;
    }
    sentControl = true;
    message.isControl = true;
  }
  // Counted here and taken off in DeliverTcp, which makes HasPendingData the number of messages
  // still in the queue.
  ++(fromClient ? link->clientPending : link->sessionPending);
  queue_.push_back(std::move(message));
  return true;
}

void MemoryNetwork::CloseLinkLocked(TcpLink& link) { link.isClosed = true; }

void MemoryNetwork::DeliverTcp(const Pending& pending) {
  // The queue entry shares ownership of the link, so this reference stays valid even if a notify
  // releases both ends.
  TcpLink& link = *pending.link;
  const std::string& bytes = pending.datagram.bytes;
  // A control message reaches its notify as code and body.
  const uint32_t code = pending.isControl ? WordAt(bytes, 0) : 0;
  // SendTcp let a control message through only with at least 8 bytes, so skipping the code and
  // length stays inside the data.
  const char* body = bytes.data() + (pending.isControl ? 8 : 0);
  const int length = static_cast<int>(bytes.size()) - (pending.isControl ? 8 : 0);
  switch (pending.step) {
    case TcpStep::kConnect: {
      ITcpClientNotify* notify = nullptr;
      {
        CAutoLock guard(&lock_);
        // The state is checked at delivery, because the client may have been released since it was
        // queued.
        if (link.isClosed || link.clientNotify == nullptr) return;
        if (link.server == nullptr) {
          CloseLinkLocked(link);  // nobody listens there: the connection fails
          return;
        }
        link.isConnected = true;
        notify = link.clientNotify;
      }
      notify->OnConnect();
      return;
    }
    case TcpStep::kToServer: {
      ITcpServerNotify* serverNotify = nullptr;
      ITcpSessionNotify* sessionNotify = nullptr;
      TcpSession* session = nullptr;
      {
        CAutoLock guard(&lock_);
        // Taken off before the closed check, so a dropped message is not counted as pending.
        --link.clientPending;
        if (link.isClosed) return;
        if (pending.isControl) {
          serverNotify = link.serverNotify;
          session = link.session;
          if (serverNotify == nullptr || session == nullptr) return;
        } else {
          sessionNotify = link.sessionNotify;
          if (sessionNotify == nullptr) return;  // a session without a notify drops it
        }
      }
      // Set for a control message alone; later messages go to the session's own notify.
      if (serverNotify != nullptr) {
        // Taken, the session is the server's user's to release; refused, the library closes and
        // frees it.
        if (serverNotify->OnReceive(session, code, body, length)) return;
        {
          CAutoLock guard(&lock_);
          // The notify may have released the session before refusing it. link.session is null
          // then, and deleting it here would free it twice.
          if (link.session != session) return;
          ForgetSessionLocked(*session);
        }
        delete session;
        return;
      }
      // A notify that returns false closes the connection, and what is still queued on it is
      // dropped.
      if (!sessionNotify->OnReceive(body, length)) {
        CAutoLock guard(&lock_);
        CloseLinkLocked(link);
      }
      return;
    }
    case TcpStep::kToClient: {
      ITcpClientNotify* notify = nullptr;
      {
        CAutoLock guard(&lock_);
        --link.sessionPending;
        if (link.isClosed || link.clientNotify == nullptr) return;
        notify = link.clientNotify;
      }
      // The session's first message is the reply to the connect and arrives with its code; later
      // ones arrive as plain data.
      const bool kept = pending.isControl ? notify->OnConnectReply(code, body, length)
                                          : notify->OnReceive(body, length);
      if (!kept) {
        CAutoLock guard(&lock_);
        CloseLinkLocked(link);
      }
      return;
    }
    // Not reached from Deliver, which passes on entries with a link, and those carry one of the
    // other steps.
    case TcpStep::kNone:
      return;
  }
}

void MemoryNetwork::SetNextAddress(uint32_t address) {
  CAutoLock guard(&lock_);
  nextAddress_ = address;
}

uint32_t MemoryNetwork::AddressOfPort(uint16_t port) {
  CAutoLock guard(&lock_);
  // Looks at UDP clients alone. When several share the port, the first one found is returned; 0
  // means none.
  for (const auto& [endpoint, client] : clients_) {
    if (endpoint.second == port) return endpoint.first;
  }
  return 0;
}

void MemoryNetwork::Send(Client* from, const char* data, int length, uint32_t address,
                         uint16_t port) {
  Datagram datagram{from->address(), from->GetLocalPort(), address, port,
                    std::string(data, static_cast<size_t>(length))};
  CAutoLock guard(&lock_);
  // Recorded before the filter runs, so TakeSent shows dropped datagrams as well. The filter is
  // called with lock_ held.
  sent_.push_back(datagram);
  if (drop_ && drop_(datagram)) return;
  Pending pending;
  pending.datagram = std::move(datagram);
  queue_.push_back(std::move(pending));
}

void MemoryNetwork::Forget(Client* client) {
  CAutoLock guard(&lock_);
  clients_.erase({client->address(), client->GetLocalPort()});
}

void MemoryNetwork::Inject(const Datagram& datagram) {
  CAutoLock guard(&lock_);
  Pending pending;
  pending.datagram = datagram;
  // Goes straight to the queue, past the sent record and the drop filter, so a test can claim any
  // source endpoint and its own datagrams don't appear in TakeSent.
  queue_.push_back(std::move(pending));
}

size_t MemoryNetwork::Deliver(size_t limit) {
  // Lets one thread deliver at a time, so entries are handled in queue order. lock_ is held just
  // while an entry is taken out, not during the notify.
  CAutoLock deliverGuard(&deliverLock_);
  size_t delivered = 0;
  // What a notify queues is handled by this same call as well, so a whole exchange can run to its
  // end unless limit stops it first.
  while (delivered < limit) {
    Pending pending;
    Client* to = nullptr;
    {
      CAutoLock guard(&lock_);
      if (queue_.empty()) break;
      pending = std::move(queue_.front());
      queue_.pop_front();
      if (pending.link == nullptr) {
        auto it = clients_.find({pending.datagram.toAddress, pending.datagram.toPort});
        // A datagram for an endpoint without a client is lost and not counted towards limit.
        if (it == clients_.end()) continue;
        to = it->second;
      }
    }
    if (pending.link != nullptr) {
      DeliverTcp(pending);
      // Counted even if DeliverTcp dropped the message because its link was closed.
      ++delivered;
      continue;
    }
    const Datagram& datagram = pending.datagram;
    // The client is released only by its owner on this thread, so it outlives the call.
    // Each datagram is a receive batch of its own: what it is answered with goes at once.
    to->notify()->OnReceive(datagram.bytes.data(), static_cast<int>(datagram.bytes.size()),
                            datagram.fromAddress, datagram.fromPort);
    to->notify()->OnReceiveBatchEnd();
    ++delivered;
  }
  return delivered;
}

std::vector<Datagram> MemoryNetwork::TakeSent() {
  CAutoLock guard(&lock_);
  std::vector<Datagram> sent;
  // The swap hands over the record and leaves it empty, so each datagram is returned once.
  sent.swap(sent_);
  return sent;
}

void MemoryNetwork::SetDropFilter(std::function<bool(const Datagram&)> drop) {
  CAutoLock guard(&lock_);
  drop_ = std::move(drop);
}

void MemoryNetwork::SetTcpConnects(bool on) {
  CAutoLock guard(&lock_);
  tcpConnects_ = on;
}

void MemoryNetwork::SetTcpClientFactory(TcpClientFactory factory) {
  CAutoLock guard(&lock_);
  tcpFactory_ = std::move(factory);
}

std::vector<MemoryNetwork::TcpRequest> MemoryNetwork::TcpRequests() {
  CAutoLock guard(&lock_);
  return tcpRequests_;
}

bool RecordingSession::Send(const char* data, int length, bool isControl) {
  CAutoLock guard(&sendLock);
  // Storage stops at 100000 messages, so an endless sender can't fill memory; later sends still
  // report success.
  if (sent.size() < 100000)
    sent.emplace_back(std::string(data, static_cast<size_t>(length)), isControl);
  return true;
}

bool RecordingClient::Send(const char* data, int length, bool isControl) {
  CAutoLock guard(&sendLock);
  // The same bound as in RecordingSession, with its own list and lock.
  if (sent.size() < 100000)
    sent.emplace_back(std::string(data, static_cast<size_t>(length)), isControl);
  return true;
}

}  // namespace velotrix::peerworks::testing
