// The two roles of a channel. CSenderNotify (producing side) owns the channel's sinks and one
// relay sender, and moves to the next relay of the system's list, alternating UDP and TCP, each
// time the sender fails. CReceiverNotify (consuming side) owns one receiver: direct first, then
// relays the same way. The file and media classes derive from them.
//
// Threads: the owner's caller (the Switch) and its timer replace the connection; network threads
// deliver data and use the connection to answer. The connection pointer is guarded twice:
// replaceLock_ is held by every operation that makes, checks or frees the connection (so two of
// them never free one object twice), and connLock_ only around reading or swapping the pointer
// and short calls into it. A connection is freed after it left the pointer and connLock_ was
// dropped, so a network callback that holds a hub table lock and answers through the pointer
// (table lock, then connLock_) never waits for a release that waits for that table lock.
// Lock order: replaceLock_, hub table locks, connLock_, channel sink map.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "channel.h"
#include "platform/clock.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "senders.h"
#include "stowbase/cache_p2p.h"

namespace velotrix {

class CReceiver;

class CSenderNotify : public CChannel {
 public:
  // Reads the first relay of the system's list. The owner registers the channel.
  CSenderNotify(CLocalMCUManager& hub, int mediaType, uint32_t channelId, uint32_t peerUserId);
  ~CSenderNotify() override;

  // Releases the sender, then closes the channel.
  void Close() override;
  // Makes a sender towards the current relay: TCP when the transport flag is set or a proxy is
  // configured, else UDP. True when a sender exists afterwards.
  bool ConnectRelay();
  // The timer's check: a sender that reports itself disconnected is released and replaced by
  // one towards the next relay, with the other transport.
  void CheckRelay();
  bool HasSender();
  uint32_t GetStartValue();
  // The relay's start value as a percentage of the frames sent; 0 before 301 frames.
  uint32_t GetStartPercent();
  int GetQueuedCount();
  bool IsRelayConnected() const { return relayConnected_.load(); }
  void SetTransportTcp(bool tcp) { useTcp_.store(tcp); }
  bool IsTransportTcp() const { return useTcp_.load(); }

  // The sender reached its relay (on the network's thread); `ip` is the relay's address, 0 when
  // unknown.
  virtual void OnRelayConnected(CSender& sender, uint32_t ip) = 0;
  // The far end asked for a key frame; nothing for the channels of this library.
  virtual void OnKeyFrameRequest() {}

 protected:
  void SetRelayConnected(bool connected) { relayConnected_.store(connected); }
  // The sender's relay address; zeros without a sender.
  RelayAddress SenderRelay();

 private:
  bool ConnectRelayLocked() VELOTRIX_REQUIRES(replaceLock_);
  CSender* TakeSender();

  CCritSec replaceLock_;
  CCritSec connLock_;
  CSender* sender_ VELOTRIX_GUARDED_BY(connLock_) = nullptr;  // frees itself on release
  std::atomic<bool> useTcp_{false};
  std::atomic<bool> relayConnected_{false};
  unsigned relayCursor_ VELOTRIX_GUARDED_BY(replaceLock_) = 0;
  McuServerInfo relay_ VELOTRIX_GUARDED_BY(replaceLock_);
};

class CReceiverNotify : public CChannel {
 public:
  // Pulls the peer's channel `channelId`; reads the first relay of the system's list. The owner
  // registers the channel (under that id).
  CReceiverNotify(CLocalMCUManager& hub, int mediaType, uint32_t channelId, uint32_t peerUserId);
  ~CReceiverNotify() override;

  // The channel's own close: the sink map and the hub's table. The receiver stays.
  void Close() override;
  void OnSinkData(uint32_t sinkId, const char* data, int length) override {}
  // The peer's relay address arrived or changed. True when it was ignored (all zero, or port 0)
  // or taken up by a new relay receiver; false when unchanged, or when kept for later because
  // the direct receiver stays.
  virtual bool UpdateRelay(uint32_t ip0, uint32_t ip1, uint32_t ip2, uint16_t port);
  // Data from the receiver (a frame, or a whole message), on a network thread.
  virtual void OnData(const char* data, int length) = 0;
  // The receiver reached its far end, whose address is `ip`.
  virtual void OnConnected(uint32_t ip) = 0;
  // Passes a message to the receiver, when there is one.
  void SendBack(const char* data, int length);
  // The receiver heard from the peer itself: its data, or its hub answering a direct receiver.
  // Kept by the hub for the peer's call (peerworks::CallFacts::NotePeerHeard).
  void NoteHeardFromPeer();
  // Asks the far end for a key frame through the receiver, when there is one.
  void RequestKeyFrameOfReceiver();

  // Makes the receiver of the current mode (direct, or the relay of the transport flag); true
  // when one exists afterwards.
  bool Connect();
  // Makes the direct receiver when there is no receiver; true when one exists afterwards.
  bool ConnectDirect();
  // The timer's check: a receiver that reports itself dead is released and replaced (Retry).
  // True when it was replaced.
  bool CheckReceiver();
  // Releases the receiver, if any.
  void ReleaseReceiver();
  bool HasReceiver();
  // A receiver exists and its far end answered it.
  bool HasAnsweredReceiver();
  bool IsDirectMode();
  uint32_t GetFarIp() const { return farIp_.load(); }
  void SetTransportSetting(uint32_t setting) { transportSetting_.store(setting); }

 protected:
  void SetFarIp(uint32_t ip) { farIp_.store(ip); }

 private:
  bool ConnectLocked() VELOTRIX_REQUIRES(replaceLock_);
  void RetryLocked() VELOTRIX_REQUIRES(replaceLock_);
  void ReleaseReceiverLocked() VELOTRIX_REQUIRES(replaceLock_);
  // Puts a new receiver in place before it connects, so that its first answer finds it.
  void Install(CReceiver* receiver);

  CCritSec replaceLock_;
  CCritSec connLock_;
  CReceiver* receiver_ VELOTRIX_GUARDED_BY(connLock_) = nullptr;  // freed by its Release
  std::atomic<uint32_t> farIp_{0};
  std::atomic<bool> enabled_{true};
  bool directMode_ VELOTRIX_GUARDED_BY(replaceLock_) = true;
  bool directReached_ VELOTRIX_GUARDED_BY(replaceLock_) = false;
  std::atomic<uint32_t> transportSetting_{0};
  RelayAddress peerRelay_ VELOTRIX_GUARDED_BY(replaceLock_);
  bool useTcp_ VELOTRIX_GUARDED_BY(replaceLock_) = false;
  unsigned relayCursor_ VELOTRIX_GUARDED_BY(replaceLock_) = 0;
  McuServerInfo relay_ VELOTRIX_GUARDED_BY(replaceLock_);
  McuServerInfo handedRelay_ VELOTRIX_GUARDED_BY(replaceLock_);
};

}  // namespace velotrix
