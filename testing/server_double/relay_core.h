// The inside of the media relay: its legs (one connection each: a channel's sender or one of its
// receivers), the forwarding of whole messages between a channel's sender and its receivers, and
// the worker that pumps the UDP legs' sessions and drops dead legs.
//
// Threads: the networking library's UDP and TCP threads and the worker (or the owner taking its
// turns). One lock, lock_, guards every leg and is held for each callback and each worker turn,
// including the calls into the legs; no leg takes it itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peerworks/wire/sctp_session.h"
#include "platform/clock.h"
#include "platform/thread_annotations.h"
#include "platform/work_signal.h"
#include "public/crit_sec.h"
#include "server_double/relay.h"
#include "sockyard/sockyard.h"

namespace velotrix::server {

// One connection to the relay.
class RelayLeg {
 public:
  RelayLeg(MediaRelay::Core& core, uint32_t id, int mediaType, uint32_t channelId, bool isSender)
      : core_(core), id_(id), mediaType_(mediaType), channelId_(channelId), isSender_(isSender) {}
  virtual ~RelayLeg() = default;

  // "udp" or "tcp".
  virtual const char* Transport() const = 0;
  // One whole message for this leg's far end.
  virtual void Deliver(const std::string& message) = 0;
  // Senders: some receiver wants the stream (started), or none does.
  virtual void SetStarted(bool started) {}
  // Senders: a receiver asked for a key frame.
  virtual void RequestKeyFrame() {}
  // One worker turn; true when anything was sent.
  virtual bool Pump() { return false; }
  // The end of a receive batch: a UDP leg that took chunks answers them and sends what waits.
  virtual void EndInputBatch() {}
  // Milliseconds until the leg has something due again after its last Pump (kNothingDue: none).
  virtual uint32_t DueInMs() { return kNothingDue; }
  // Once a second: false when the leg is gone (closed, silent, broken).
  virtual bool Housekeeping() = 0;
  // Before the leg is destroyed, without the lock: a TCP leg releases its session, which waits
  // for the session's running callback, and that callback may be waiting for the lock.
  virtual void Close() {}

  uint32_t id() const { return id_; }
  int mediaType() const { return mediaType_; }
  uint32_t channelId() const { return channelId_; }
  bool isSender() const { return isSender_; }
  // Receivers: whether they want the stream.
  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled) { enabled_ = enabled; }

 protected:
  MediaRelay::Core& core_;

 private:
  const uint32_t id_;  // the relay session id of a sender, the sink id of a receiver
  const int mediaType_;
  const uint32_t channelId_;
  const bool isSender_;
  bool enabled_ = true;
};

class MediaRelay::Core final : public IUdpClientNotify, public ITcpServerNotify {
 public:
  explicit Core(RelayOptions options) : options_(std::move(options)) {}
  virtual ~Core();

  Status Bind(uint32_t address, uint16_t port);
  void StartWorker();
  void Stop();
  // One turn of the worker: housekeeping when more than a second has passed since the last, then
  // the legs pumped. True when a leg sent anything; `dueMs` gets when a leg has something due
  // next (1000 at most).
  bool Turn(uint32_t* dueMs);
  uint32_t Address() const { return address_; }
  // Whether UDP legs are served (RelayOptions::udpLegs).
  bool ServesUdpLegs() const { return options_.udpLegs; }
  // Whether Start runs a worker thread (RelayOptions::startWorker).
  bool StartsWorker() const { return options_.startWorker; }
  // Whether UDP legs run the literal session (RelayOptions::literalUdpLegs).
  bool HasLiteralUdpLegs() const { return options_.literalUdpLegs; }
  uint16_t Port() const { return port_; }

  void OnReceive(const char* data, int length, uint32_t address, uint16_t port) override;
  void OnReceiveBatchEnd() override;
  bool OnReceive(ITcpSession* session, uint32_t code, const char* body, int length) override;

  // The operations below run with lock_ held.
  // A new leg; its id is its key.
  RelayLeg* AddLeg(std::unique_ptr<RelayLeg> leg) VELOTRIX_REQUIRES(lock_);
  RelayLeg* FindLeg(uint32_t id) VELOTRIX_REQUIRES(lock_);
  // Takes the leg out; it is closed and destroyed by the next FlushRetired.
  void RemoveLeg(uint32_t id) VELOTRIX_REQUIRES(lock_);
  // Closes and destroys the legs taken out; called without the lock by whoever took it.
  void FlushRetired() VELOTRIX_EXCLUDES(lock_);
  // The first leg that `pick` chooses; null when none.
  template <typename Pick>
  RelayLeg* FindLegIf(Pick&& pick) VELOTRIX_REQUIRES(lock_) {
    for (auto& [id, leg] : legs_) {
      if (pick(*leg)) return leg.get();
    }
    return nullptr;
  }
  // A whole message from `from`: the receivers get a sender's, the sender gets a receiver's.
  void Forward(RelayLeg& from, const std::string& message) VELOTRIX_REQUIRES(lock_);
  // Starts or pauses the channel's sender after a receiver came, went or changed its state.
  void UpdateSender(int mediaType, uint32_t channelId) VELOTRIX_REQUIRES(lock_);
  void KeyFrameRequested(RelayLeg& receiver) VELOTRIX_REQUIRES(lock_);
  void SendTo(const char* data, int length, uint32_t address, uint16_t port);
  // A leg sent chunks outside the worker (legs send on the thread that hands them a message, and
  // on the receive thread at the end of a batch) and has one due again in `dueInMs`: the worker
  // is woken when it meant to sleep past that.
  void NoteDue(uint32_t dueInMs) {
    if (dueInMs == kNothingDue) return;
    const uint64_t due = platform::MonotonicMicros() + uint64_t{dueInMs} * 1000;
    if (due < plannedWakeMicros_.load(std::memory_order_acquire)) signal_.Notify();
  }
  // A fresh leg id; never 0.
  uint32_t NextId() VELOTRIX_REQUIRES(lock_);

  size_t Count(bool senders);
  uint64_t Forwarded() const { return forwarded_.load(); }

  CCritSec lock_;

 private:
  void Run();
  void DropDeadLegs() VELOTRIX_REQUIRES(lock_);

  const RelayOptions options_;
  std::map<uint32_t, std::unique_ptr<RelayLeg>> legs_ VELOTRIX_GUARDED_BY(lock_);
  std::vector<std::unique_ptr<RelayLeg>> retired_ VELOTRIX_GUARDED_BY(lock_);
  uint32_t lastId_ VELOTRIX_GUARDED_BY(lock_) = 0x52000000;
  // Set while binding, taken out by Stop.
  std::atomic<IUdpClient*> udp_{nullptr};
  ITcpServer* tcp_ = nullptr;
  uint32_t address_ = 0;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread worker_;
  std::atomic<uint64_t> forwarded_{0};
  // The last housekeeping, on the 32-bit clock; the turn's thread only.
  uint32_t lastHousekeepingMs_ = platform::MultimediaTimeMs();
  platform::WorkSignal signal_;
  // When the worker means to wake (platform::MonotonicMicros): kNoDeadline from the start of its
  // turn, its deadline once known.
  std::atomic<uint64_t> plannedWakeMicros_{platform::kNoDeadline};
};

// relay_udp.cpp: a datagram of the relay rows, under lock_.
void HandleRelayDatagram(MediaRelay::Core& core, const uint8_t* data, size_t length,
                         uint32_t address, uint16_t port) VELOTRIX_REQUIRES(core.lock_);
// relay_tcp.cpp: a new TCP connection's greeting, under lock_; true when a leg took the session.
bool HandleRelayGreeting(MediaRelay::Core& core, ITcpSession* session, uint32_t code,
                         const char* body, int length) VELOTRIX_REQUIRES(core.lock_);

}  // namespace velotrix::server
