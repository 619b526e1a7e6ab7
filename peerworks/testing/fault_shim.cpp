/*
 * Puts a layer of faults between UDP users and another network factory: outgoing datagrams are
 * dropped, doubled, held back or passed on by a random roll against the plan, while TCP calls go
 * straight through. Client wraps an inner socket and hands its sends to the shim, which decides
 * under one lock and transmits after leaving it. Held datagrams are shared by all sockets of the
 * shim and leave during a later Send, so without more traffic they stay. Receiving is untouched,
 * because the inner socket gets the user's notify directly.
 */
#include "peerworks/testing/fault_shim.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"

namespace velotrix::peerworks::testing {

class FaultShim::Client final : public IUdpClient {
 public:
  Client(FaultShim& shim, IUdpClient* inner) : shim_(shim), inner_(inner) {}
  void Release() override {
    // Held datagrams keep a raw pointer to the inner socket, so they are purged before it is
    // released; otherwise a later Send from another socket would use it.
    shim_.Forget(inner_);
    inner_->Release();
    delete this;
  }
  bool SendTo(const char* data, int length, uint32_t address, uint16_t port) override {
    if (length < 0 || (data == nullptr && length > 0)) return false;
    shim_.Send(inner_, data, length, address, port);
    // True even for a datagram the plan drops or the inner socket refuses.
    return true;
  }
  uint16_t GetLocalPort() override { return inner_->GetLocalPort(); }

 private:
  ~Client() = default;
  FaultShim& shim_;
  IUdpClient* const inner_;
};

FaultShim::FaultShim(NetworkFactory& base, FaultPlan plan)
    : base_(base), plan_(std::move(plan)), random_(plan_.seed) {}

IUdpClient* FaultShim::CreateUdpClient(IUdpClientNotify* notify, uint16_t port) {
  IUdpClient* inner = base_.CreateUdpClient(notify, port);
  return inner != nullptr ? new Client(*this, inner) : nullptr;
}

ITcpServer* FaultShim::CreateTcpServer(ITcpServerNotify* notify, uint16_t port) {
  return base_.CreateTcpServer(notify, port);
}

ITcpClient* FaultShim::CreateTcpClient(ITcpClientNotify* notify, const std::string& host,
                                       uint16_t port, int proxyType, const std::string& proxyHost,
                                       uint16_t proxyPort, const std::string& proxyUser,
                                       const std::string& proxyPassword) {
  return base_.CreateTcpClient(notify, host, port, proxyType, proxyHost, proxyPort, proxyUser,
                               proxyPassword);
}

void FaultShim::SetPlan(FaultPlan plan) {
  CAutoLock guard(&lock_);
  // Datagrams already held keep their due times, and the random sequence runs on without a new
  // seed.
  plan_ = std::move(plan);
}

FaultCounts FaultShim::Counts() {
  CAutoLock guard(&lock_);
  return counts_;
}

void FaultShim::Forget(IUdpClient* via) {
  CAutoLock guard(&lock_);
  held_.erase(std::remove_if(held_.begin(), held_.end(),
                             [via](const Held& held) { return held.via == via; }),
              held_.end());
}

void FaultShim::Send(IUdpClient* via, const char* data, int length, uint32_t address,
                     uint16_t port) {
  std::vector<Held> out;
  {
    CAutoLock guard(&lock_);
    ++counts_.sent;
    const uint32_t now = platform::MultimediaTimeMs();
    Held datagram{std::string(data, static_cast<size_t>(length)), address, port, 0, via};
    // One roll from 0 to 99 is compared with a growing edge. With drop 10, duplicate 20, reorder 5
    // and delay 0, rolls 0-9 drop, 10-29 double, 30-34 are held and 35-99 pass.
    const int roll = static_cast<int>(random_() % 100);
    int edge = plan_.dropPercent;
    if ((plan_.blackhole && plan_.blackhole(datagram.bytes, address, port)) || roll < edge) {
      ++counts_.dropped;
    } else if (roll < (edge += plan_.duplicatePercent)) {
      ++counts_.duplicated;
      out.push_back(datagram);
      out.push_back(datagram);
    } else if (roll < (edge += plan_.reorderPercent)) {
      ++counts_.reordered;
      held_.push_back(datagram);
    } else if (roll < (edge += plan_.delayPercent)) {
      ++counts_.delayed;
      // At least 1 ms, so the loop below can't find the datagram due in this same Send; dueMs 0
      // marks a reordered one.
      datagram.dueMs = now + std::max<uint32_t>(1, plan_.delayMs);
      held_.push_back(datagram);
    } else {
      out.push_back(datagram);
    }
    // Reordered datagrams go after the next one that went; delayed ones once due.
    const bool anySent = !out.empty();
    for (auto it = held_.begin(); it != held_.end();) {
      // The signed difference holds across a clock wrap: due at 5 with now 0xFFFFFFFE gives -7,
      // still waiting.
      const bool due = it->dueMs == 0 ? anySent : static_cast<int32_t>(now - it->dueMs) >= 0;
      if (due) {
        out.push_back(std::move(*it));
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Held& datagram : out) {
    datagram.via->SendTo(datagram.bytes.data(), static_cast<int>(datagram.bytes.size()),
                         datagram.address, datagram.port);
  }
}

}  // namespace velotrix::peerworks::testing
