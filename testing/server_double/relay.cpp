/*
 * Passes whole media messages between a channel's sender and its receivers, which may join over
 * UDP or TCP on one shared port number. Receive callbacks and worker turns take the same lock to
 * reach the table of legs, and a message is handed to the matching legs on the thread that brought
 * it. A leg leaves in two steps: it moves from the table to a retired list under the lock, then is
 * closed and destroyed after the lock is let go. Start binds both sockets before any worker runs,
 * and Stop ends the worker before it releases the sockets and legs.
 */
#include "server_double/relay.h"

#include <algorithm>
#include <vector>

#include "peerworks/wire/datagram.h"
#include "peerworks/wire/sctp_session.h"
#include "platform/clock.h"
#include "relay_core.h"

namespace velotrix::server {

// Covers a Start whose Bind failed, where no MediaRelay came to own the core; after an earlier
// Stop this call returns at once.
MediaRelay::Core::~Core() { Stop(); }

Status MediaRelay::Core::Bind(uint32_t address, uint16_t port) {
  // A free port for UDP may be held for TCP by another connection: with port 0 another socket is
  // tried, the refused ones kept open meanwhile so that none comes back.
  std::vector<IUdpClient*> refused;
  IUdpClient* udp = nullptr;
  for (int attempt = 0; attempt < (port == 0 ? 8 : 1) && tcp_ == nullptr; ++attempt) {
    // A socket still held here is one whose port TCP refused in the last round. The final
    // candidate never enters the list, so the code after the loop keeps or releases it separately.
    if (udp != nullptr) refused.push_back(udp);
    udp = options_.makeUdp ? options_.makeUdp(this, port) : CreateUdpClientOn(this, address, port);
    if (udp == nullptr) break;
    tcp_ = options_.makeTcp ? options_.makeTcp(this, udp->GetLocalPort())
                            : CreateTcpServerOn(this, address, udp->GetLocalPort());
  }
  for (IUdpClient* other : refused) other->Release();
  if (udp == nullptr) return Status::Error("relay: the UDP port cannot be bound");
  if (tcp_ == nullptr) {
    udp->Release();
    return Status::Error("relay: the TCP port cannot be bound");
  }
  address_ = address;
  port_ = udp->GetLocalPort();
  // Until this store SendTo drops what it is given, so a query that arrives during binding gets no
  // answer.
  udp_.store(udp);
  return Status::Ok();
}

void MediaRelay::Core::StartWorker() {
  worker_ = std::thread([this] { Run(); });
}

void MediaRelay::Core::Stop() {
  if (stopping_.exchange(true)) return;
  // Wakes a sleeping worker so that the join need not wait for its deadline, which can be a second
  // away.
  signal_.Notify();
  if (worker_.joinable()) worker_.join();
  // The socket goes first: its Release waits for a running callback and none comes after.
  if (IUdpClient* udp = udp_.exchange(nullptr)) udp->Release();
  {
    CAutoLock guard(&lock_);
    for (auto& [id, leg] : legs_) retired_.push_back(std::move(leg));
    legs_.clear();
  }
  FlushRetired();
  if (tcp_ != nullptr) {
    tcp_->Release();
    tcp_ = nullptr;
  }
}

void MediaRelay::Core::SendTo(const char* data, int length, uint32_t address, uint16_t port) {
  // Stop takes the socket out only after the worker ended and while no callback runs.
  if (IUdpClient* udp = udp_.load()) udp->SendTo(data, length, address, port);
}

void MediaRelay::Core::OnReceive(const char* data, int length, uint32_t address, uint16_t port) {
  if (data == nullptr || length < 1) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  if (bytes[0] == P2P_KIND_NAT_ADDR) {
    // The asker's public address and port, as this relay sees them.
    if (length != 1) return;
    peerworks::DatagramWriter answer;
    answer.U8(P2P_KIND_NAT_ADDR).U32BE(address).U16BE(port);
    SendTo(answer.data(), answer.length(), address, port);
    return;
  }
  {
    CAutoLock guard(&lock_);
    HandleRelayDatagram(*this, bytes, static_cast<size_t>(length), address, port);
  }
  FlushRetired();
}

void MediaRelay::Core::OnReceiveBatchEnd() {
  uint32_t dueMs = kNothingDue;
  {
    CAutoLock guard(&lock_);
    for (auto& [id, leg] : legs_) {
      leg->EndInputBatch();
      dueMs = std::min(dueMs, leg->DueInMs());
    }
  }
  NoteDue(dueMs);
}

bool MediaRelay::Core::OnReceive(ITcpSession* session, uint32_t code, const char* body,
                                 int length) {
  if (stopping_.load()) return false;
  CAutoLock guard(&lock_);
  return HandleRelayGreeting(*this, session, code, body, length);
}

void MediaRelay::Core::FlushRetired() {
  std::vector<std::unique_ptr<RelayLeg>> retired;
  {
    CAutoLock guard(&lock_);
    // The swap empties the shared list under the lock, so when several threads flush, each leg is
    // closed by just one of them.
    retired.swap(retired_);
  }
  for (auto& leg : retired) leg->Close();
}

RelayLeg* MediaRelay::Core::AddLeg(std::unique_ptr<RelayLeg> leg) {
  RelayLeg* raw = leg.get();
  legs_[raw->id()] = std::move(leg);
  if (options_.onLeg) {
    const int media = raw->mediaType();
    const char* name = media == P2P_MEDIA_AUDIO   ? "audio"
                       : media == P2P_MEDIA_VIDEO ? "video"
                                                  : "file";
    // The callback runs with the lock held, so a slow one holds up every leg.
    options_.onLeg(std::string(raw->Transport()) + (raw->isSender() ? " sender " : " receiver ") +
                   name + " channel=" + std::to_string(raw->channelId()));
  }
  return raw;
}

RelayLeg* MediaRelay::Core::FindLeg(uint32_t id) {
  auto it = legs_.find(id);
  return it != legs_.end() ? it->second.get() : nullptr;
}

void MediaRelay::Core::RemoveLeg(uint32_t id) {
  auto it = legs_.find(id);
  if (it == legs_.end()) return;
  std::unique_ptr<RelayLeg> leg = std::move(it->second);
  legs_.erase(it);
  // The leg is already out of the map, so a departing receiver no longer counts as wanting the
  // stream; if it was the last enabled one, the sender is paused.
  if (!leg->isSender()) UpdateSender(leg->mediaType(), leg->channelId());
  retired_.push_back(std::move(leg));
}

uint32_t MediaRelay::Core::NextId() {
  // Senders and receivers share one id space. The first id is 0x52000001; after 0xFFFFFFFF the
  // counter wraps to 0, which is skipped like any id still in use.
  do {
    ++lastId_;
  } while (lastId_ == 0 || legs_.count(lastId_) != 0);
  return lastId_;
}

void MediaRelay::Core::Forward(RelayLeg& from, const std::string& message) {
  // Longer than a peer of this media type takes: the peer would refuse it too.
  if (message.size() > MessageLimitOf(from.mediaType())) return;
  for (auto& [id, leg] : legs_) {
    if (leg.get() == &from || leg->mediaType() != from.mediaType() ||
        leg->channelId() != from.channelId() || leg->isSender() == from.isSender()) {
      continue;
    }
    leg->Deliver(message);
    // Counts deliveries, not messages: one message from a sender to three receivers adds 3, and
    // one with no matching leg adds nothing.
    forwarded_.fetch_add(1);
  }
}

// One enabled receiver is enough to keep the sender started: with two receivers, a pause from one
// changes nothing. SetStarted is called even when the answer is the same as before, so a TCP
// sender may get the same control byte again.
void MediaRelay::Core::UpdateSender(int mediaType, uint32_t channelId) {
  bool wanted = false;
  RelayLeg* sender = nullptr;
  for (auto& [id, leg] : legs_) {
    if (leg->mediaType() != mediaType || leg->channelId() != channelId) continue;
    if (leg->isSender()) {
      sender = leg.get();
    } else if (leg->enabled()) {
      wanted = true;
    }
  }
  if (sender != nullptr) sender->SetStarted(wanted);
}

void MediaRelay::Core::KeyFrameRequested(RelayLeg& receiver) {
  RelayLeg* sender = FindLegIf([&](RelayLeg& leg) {
    return leg.isSender() && leg.mediaType() == receiver.mediaType() &&
           leg.channelId() == receiver.channelId();
  });
  if (sender != nullptr) sender->RequestKeyFrame();
}

void MediaRelay::Core::DropDeadLegs() {
  // Ids are gathered first because RemoveLeg erases from the map, which would invalidate the
  // loop's iterator.
  std::vector<uint32_t> dead;
  for (auto& [id, leg] : legs_) {
    if (!leg->Housekeeping()) dead.push_back(id);
  }
  for (uint32_t id : dead) RemoveLeg(id);
}

size_t MediaRelay::Core::Count(bool senders) {
  CAutoLock guard(&lock_);
  size_t count = 0;
  for (auto& [id, leg] : legs_) {
    if (leg->isSender() == senders) ++count;
  }
  return count;
}

bool MediaRelay::Core::Turn(uint32_t* dueMs) {
  bool sent = false;
  uint32_t due = 1000;  // the housekeeping second at the latest
  {
    CAutoLock guard(&lock_);
    const uint32_t now = platform::MultimediaTimeMs();
    // Unsigned subtraction stays right when the 32-bit clock wraps: from 0xFFFFFF00 to 0x00000300
    // it gives 1024, so housekeeping runs.
    if (now - lastHousekeepingMs_ > 1000) {
      lastHousekeepingMs_ = now;
      DropDeadLegs();
      if (tcp_ != nullptr) tcp_->CheckSessions();
    }
    for (auto& [id, leg] : legs_) {
      // Unlike a short-circuiting or, this pumps every leg even after one has sent. The due time
      // is asked for after the pump, which may change it.
      sent |= leg->Pump();
      due = std::min(due, leg->DueInMs());
    }
  }
  FlushRetired();
  *dueMs = due;
  return sent;
}

void MediaRelay::Core::Run() {
  while (!stopping_.load()) {
    // With no deadline planned, a NoteDue during the turn notifies whatever its delay, even for a
    // leg the turn has already passed.
    plannedWakeMicros_.store(platform::kNoDeadline, std::memory_order_release);
    uint32_t dueMs = 0;
    const bool sent = Turn(&dueMs);
    // Busy, it goes round at once; idle, it waits until a repeat is due, or a leg sent chunks
    // outside it that fall due before.
    if (sent || dueMs == 0) continue;
    const uint64_t deadline = platform::MonotonicMicros() + uint64_t{dueMs} * 1000;
    // Published before the wait so that NoteDue can compare: with 500 ms to sleep, a chunk due in
    // 200 ms wakes the worker and one due in 800 ms does not.
    plannedWakeMicros_.store(deadline, std::memory_order_release);
    signal_.WaitUntil(deadline);
  }
}

MediaRelay::MediaRelay(std::unique_ptr<Core> core) : core_(std::move(core)) {}

MediaRelay::~MediaRelay() { Stop(); }

Result<std::unique_ptr<MediaRelay>> MediaRelay::Start(RelayOptions options) {
  // Address and port are copied out before the options are moved into the core.
  const uint32_t address = options.address;
  const uint16_t port = options.port;
  auto core = std::make_unique<Core>(std::move(options));
  if (Status bound = core->Bind(address, port); !bound.ok()) {
    return Result<std::unique_ptr<MediaRelay>>::Error(bound.message());
  }
  if (core->StartsWorker()) core->StartWorker();
  return std::unique_ptr<MediaRelay>(new MediaRelay(std::move(core)));
}

uint32_t MediaRelay::Address() const { return core_->Address(); }

uint16_t MediaRelay::Port() const { return core_->Port(); }

void MediaRelay::Stop() { core_->Stop(); }

// For an owner that started the relay without a worker. The housekeeping time is not locked, so
// turns must not also run on another thread.
bool MediaRelay::RunOnce() {
  uint32_t dueMs = 0;
  return core_->Turn(&dueMs);
}

size_t MediaRelay::SenderLegs() const { return core_->Count(true); }

size_t MediaRelay::ReceiverLegs() const { return core_->Count(false); }

uint64_t MediaRelay::ForwardedMessages() const { return core_->Forwarded(); }

}  // namespace velotrix::server
