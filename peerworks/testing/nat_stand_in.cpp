/*
 * Puts a NAT between a hub and the sockets of an underlying factory. What the hub sends leaves
 * through public sockets, one per destination for a symmetric NAT and one shared by all
 * destinations otherwise. What reaches those sockets is counted, filtered and handed to the hub,
 * while the socket the hub bound itself only counts arrivals. TCP calls go straight to the
 * underlying factory.
 */
#include "peerworks/testing/nat_stand_in.h"

#include "public/crit_sec.h"

namespace velotrix::peerworks::testing {
namespace {

using Endpoint = std::pair<uint32_t, uint16_t>;

}  // namespace

// The hub's socket behind the NAT.
class NatStandIn::Client final : public IUdpClient {
 public:
  Client(NatStandIn& nat, IUdpClientNotify* hub) : nat_(nat), hub_(hub), inside_(*this) {}

  // Kept apart from the constructor so that a failure can be returned; GetLocalPort may be called
  // only after this gave true.
  bool Bind(uint16_t port) {
    private_ = nat_.base_.CreateUdpClient(&inside_, port);
    return private_ != nullptr;
  }

  void Release() override {
    std::vector<std::unique_ptr<Mapping>> mappings;
    {
      CAutoLock guard(&mappingLock_);
      // A callback still running may call SendTo, which takes mappingLock_: releasing the sockets
      // under that lock could leave both waiting for each other. With the flag set, such a SendTo
      // returns false instead of adding a mapping that nobody would release.
      isReleased_ = true;
      for (auto& [endpoint, mapping] : mappings_) mappings.push_back(std::move(mapping));
      mappings_.clear();
    }
    // Each Release waits for a running callback of its socket; none holds mappingLock_.
    for (auto& mapping : mappings) mapping->socket->Release();
    if (private_ != nullptr) private_->Release();
    delete this;
  }

  bool SendTo(const char* data, int length, uint32_t address, uint16_t port) override {
    IUdpClient* socket = MappingFor(address, port);
    return socket != nullptr && socket->SendTo(data, length, address, port);
  }

  uint16_t GetLocalPort() override { return private_->GetLocalPort(); }

 private:
  // One public socket of the NAT; for a symmetric NAT only `peer` may send to it.
  struct Mapping final : public IUdpClientNotify {
    Mapping(Client& owner, Endpoint peer) : owner(owner), peer(peer) {}
    void OnReceive(const char* data, int length, uint32_t address, uint16_t port) override {
      owner.nat_.arrived_.fetch_add(1);
      // A mapping made for port 5000 of a host drops a datagram from its port 5001: arrived_
      // grows, letIn_ does not. Other types skip this test and let in any sender.
      if (owner.nat_.type_ == NatType::kSymmetric && Endpoint(address, port) != peer) return;
      owner.nat_.letIn_.fetch_add(1);
      CAutoLock guard(&owner.deliverLock_);
      owner.hub_->OnReceive(data, length, address, port);
    }
    void OnReceiveBatchEnd() override {
      CAutoLock guard(&owner.deliverLock_);
      owner.hub_->OnReceiveBatchEnd();
    }
    Client& owner;
    const Endpoint peer;  // symmetric only
    IUdpClient* socket = nullptr;
  };

  // The private socket takes nothing from outside.
  struct Inside final : public IUdpClientNotify {
    explicit Inside(Client& owner) : owner(owner) {}
    void OnReceive(const char*, int, uint32_t, uint16_t) override {
      owner.nat_.arrived_.fetch_add(1);
    }
    Client& owner;
  };

  IUdpClient* MappingFor(uint32_t address, uint16_t port) {
    // Types other than symmetric use the one key {0, 0}, so their destinations share a public
    // socket.
    const Endpoint key = nat_.type_ == NatType::kSymmetric ? Endpoint(address, port) : Endpoint();
    CAutoLock guard(&mappingLock_);
    if (isReleased_) return nullptr;
    auto it = mappings_.find(key);
    if (it != mappings_.end()) return it->second->socket;
    auto mapping = std::make_unique<Mapping>(*this, key);
    mapping->socket = nat_.base_.CreateUdpClient(mapping.get(), 0);
    // Nothing was stored, so the next send tries again.
    if (mapping->socket == nullptr) return nullptr;
    IUdpClient* socket = mapping->socket;
    // Moves only the pointer; the Mapping keeps the address its socket calls back to.
    mappings_[key] = std::move(mapping);
    return socket;
  }

  ~Client() = default;

  NatStandIn& nat_;
  IUdpClientNotify* const hub_;
  Inside inside_;
  IUdpClient* private_ = nullptr;
  CCritSec deliverLock_;  // one datagram at a time reaches the hub
  CCritSec mappingLock_;
  std::map<Endpoint, std::unique_ptr<Mapping>> mappings_ VELOTRIX_GUARDED_BY(mappingLock_);
  bool isReleased_ VELOTRIX_GUARDED_BY(mappingLock_) = false;
};

IUdpClient* NatStandIn::CreateUdpClient(IUdpClientNotify* notify, uint16_t port) {
  auto* client = new Client(*this, notify);
  if (!client->Bind(port)) {
    // Frees the client too: Release copes with a null private_ and ends in delete this.
    client->Release();
    return nullptr;
  }
  return client;
}

ITcpServer* NatStandIn::CreateTcpServer(ITcpServerNotify* notify, uint16_t port) {
  return base_.CreateTcpServer(notify, port);
}

ITcpClient* NatStandIn::CreateTcpClient(ITcpClientNotify* notify, const std::string& host,
                                        uint16_t port, int proxyType, const std::string& proxyHost,
                                        uint16_t proxyPort, const std::string& proxyUser,
                                        const std::string& proxyPassword) {
  return base_.CreateTcpClient(notify, host, port, proxyType, proxyHost, proxyPort, proxyUser,
                               proxyPassword);
}

}  // namespace velotrix::peerworks::testing
