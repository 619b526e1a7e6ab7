#include "peerworks/testing/memory_network.h"

namespace velotrix::peerworks::testing {

class MemoryNetwork::Client final : public IUdpClient {
 public:
  Client(MemoryNetwork& network, IUdpClientNotify* notify, uint32_t address, uint16_t port)
      : network_(network), notify_(notify), address_(address), port_(port) {}
  void Release() override {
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

class IdleServer final : public ITcpServer {
 public:
  void Release() override { delete this; }
  bool HasSession(ITcpSession* session) override { return false; }
  void CheckSessions() override {}
};

}  // namespace

MemoryNetwork::~MemoryNetwork() = default;

IUdpClient* MemoryNetwork::CreateUdpClient(IUdpClientNotify* notify, uint16_t port) {
  CAutoLock guard(&lock_);
  const uint32_t address = nextAddress_++;
  const uint16_t bound = port != 0 ? port : nextPort_++;
  auto* client = new Client(*this, notify, address, bound);
  clients_[{address, bound}] = client;
  return client;
}

ITcpServer* MemoryNetwork::CreateTcpServer(ITcpServerNotify* notify, uint16_t port) {
  return new IdleServer();
}

ITcpClient* MemoryNetwork::CreateTcpClient(ITcpClientNotify* notify, const std::string& host,
                                           uint16_t port, int proxyType,
                                           const std::string& proxyHost, uint16_t proxyPort,
                                           const std::string& proxyUser,
                                           const std::string& proxyPassword) {
  TcpClientFactory factory;
  {
    CAutoLock guard(&lock_);
    tcpRequests_.push_back({host, port, proxyType});
    factory = tcpFactory_;
  }
  return factory ? factory(notify, host, port, proxyType) : nullptr;
}

void MemoryNetwork::SetNextAddress(uint32_t address) {
  CAutoLock guard(&lock_);
  nextAddress_ = address;
}

uint32_t MemoryNetwork::AddressOfPort(uint16_t port) {
  CAutoLock guard(&lock_);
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
  sent_.push_back(datagram);
  if (drop_ && drop_(datagram)) return;
  queue_.push_back(std::move(datagram));
}

void MemoryNetwork::Forget(Client* client) {
  CAutoLock guard(&lock_);
  clients_.erase({client->address(), client->GetLocalPort()});
}

void MemoryNetwork::Inject(const Datagram& datagram) {
  CAutoLock guard(&lock_);
  queue_.push_back(datagram);
}

size_t MemoryNetwork::Deliver(size_t limit) {
  CAutoLock deliverGuard(&deliverLock_);
  size_t delivered = 0;
  while (delivered < limit) {
    Datagram datagram;
    Client* to = nullptr;
    {
      CAutoLock guard(&lock_);
      if (queue_.empty()) break;
      datagram = std::move(queue_.front());
      queue_.pop_front();
      auto it = clients_.find({datagram.toAddress, datagram.toPort});
      if (it == clients_.end()) continue;
      to = it->second;
    }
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
  sent.swap(sent_);
  return sent;
}

void MemoryNetwork::SetDropFilter(std::function<bool(const Datagram&)> drop) {
  CAutoLock guard(&lock_);
  drop_ = std::move(drop);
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
  if (sent.size() < 100000)
    sent.emplace_back(std::string(data, static_cast<size_t>(length)), isControl);
  return true;
}

bool RecordingClient::Send(const char* data, int length, bool isControl) {
  CAutoLock guard(&sendLock);
  if (sent.size() < 100000)
    sent.emplace_back(std::string(data, static_cast<size_t>(length)), isControl);
  return true;
}

}  // namespace velotrix::peerworks::testing
