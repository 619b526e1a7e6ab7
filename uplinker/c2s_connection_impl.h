// C2SConnection: the server connection behind IC2SConnection. Four threads come here: the Switch
// (the interface; a packet it pushes while nothing waits is written from its thread, see
// C2SSendQueue), the worker (Run: sends every queued packet that can go, then waits for work or
// for the next deadline of its duties on the clock: the login watchdog, the keep-alive, the look
// at the network, reconnection attempts and offline notices), the networking library's callback
// thread (OnTcpReady, SendRaw, GetLocalIp, the client's close and its empty send queue through the
// receiver) and the timer thread (the connect timer). Work is a push, the connection becoming
// ready or answering or accepting its login, the client closing or writing all it had, a change
// of the offline or watchdog state, and the stop.
// Every wait and every "now" goes through the process clock (platform/clock.h).
//
// Locks, in the order they may be taken: connectLock_, then clientLock_. clientLock_ is held for
// every use of the TCP client and never while releasing it: a release from another thread waits
// for a running callback of the client, and those callbacks take clientLock_. No callback takes
// connectLock_. The send queue's lock, sentMarksLock_ and loginLock_ are taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "c2s_link.h"
#include "c2s_receiver.h"
#include "c2s_response_decoder.h"
#include "c2s_send_queue.h"
#include "offline_notice.h"
#include "platform/thread_annotations.h"
#include "public/crit_sec.h"
#include "public/service_slot.h"
#include "public/thread.h"
#include "public/timer.h"
#include "stowbase/cache_sys.h"
#include "stowbase/proxy_info.h"
#include "uplinker/c2s_connection.h"
#include "uplinker/wire/c2s_frame.h"

namespace velotrix {

class ICacheData;
class IDatatoDB;
class IMessagePump;
class NetworkAccess;

// The login error code of a connect or login time-out.
inline constexpr int LOGINERR_TIMEOUT = 29;

// The connection's collaborators, all borrowed: they outlive the connection.
struct C2SConnectionLinks {
  IMessagePump* bus = nullptr;             // not null
  ICacheData* caches = nullptr;            // null: no server configured, no status kept
  NetworkAccess* network = nullptr;        // not null
  PacketDispatcher* dispatcher = nullptr;  // null: a C2SResponseDecoder over bus and caches
  // The write queues of the caches, for that decoder's room test; empty: the store always has room.
  std::function<IDatatoDB*()> writeQueues;
};

class C2SConnection final : public TTimer<C2SConnection>,
                            public IC2SConnection,
                            public CThread,
                            private C2SLink {
 public:
  // A first connection that never becomes ready is reported once the networking library finds it
  // failed (the connect timer looks every kConnectCheckMs), at the latest after kConnectTimeoutMs.
  static constexpr uint32_t kConnectTimeoutMs = 60000;
  static constexpr uint32_t kConnectCheckMs = 1000;
  static constexpr uint32_t kWatchdogMs = 60000;
  static constexpr uint32_t kKeepAliveMs = 30000;
  // The platform tells of no change of the network: the worker looks this often while connected
  // or reconnecting (a downed network closes the client).
  static constexpr uint32_t kNetworkCheckMs = 1000;
  // Frames the library may hold unwritten; the packets beyond wait in the send queue, in order,
  // until it has written them (its OnSendQueueEmpty). A few hundred KB at most.
  static constexpr int kMaxLibraryFrames = 256;
  // After a loss the first attempt goes at once; each further one waits twice as long as the one
  // before, up to the cap, less a random part of up to half (so that many clients dropped at once
  // do not return in step). A connection whose login is answered starts the sequence afresh.
  static constexpr uint32_t kFirstReconnectDelayMs = 1000;
  static constexpr uint32_t kMaxReconnectDelayMs = 60000;

  // Freed by Release only.
  C2SConnection(const C2SConnectionLinks& links, const FrameKey& key);

  // The process-wide instance, made on the first call over the exported bus and cache root and
  // Sockyard; the same object until its Release. Null when velotrix.conf has no usable frame key
  // or the bus cannot be had.
  static C2SConnection* ProcessInstance();

  // IC2SConnection.
  bool Connect(const std::string& loginRequest) override;
  void SendPacket(const C2SPacket& packet) override;
  void SendRequest(int command, const std::string& payload) override;
  void Release() override;
  void Disconnect() override;
  void SetStopFlag(bool stop) override;
  void GoOffline() override;
  void ClearOffline() override;
  void StopWatchdog() override;
  void StartWatchdog() override;
  void SetLoginRequest(const std::string& loginRequest) override;
  std::string GetLoginRequest() override;
  void SendUserMessage(int command, const std::string& payload,
                       const UnsentNotice& notice) override;
  void ResumeHeldMessages() override;
  std::vector<UnsentNotice> DropHeldMessages() override;
  std::vector<UnsentNotice> HeldMessageNotices() override { return queue_.HeldNotices(); }
  std::vector<UnsentNotice> UnsentMessageNotices() override { return queue_.UnsentNotices(); }
  void PostWhenSent(int busType, const std::string& data) override;

  // The worker is in its loop.
  bool IsWorkerRunning() const { return workerRunning_.load(std::memory_order_acquire); }
  // Packets waiting to be sent, and the user's messages Disconnect set aside.
  size_t QueuedPackets() { return queue_.Count(); }
  size_t HeldMessages() { return queue_.HeldCount(); }

 private:
  // Only Release frees a connection; the process's slot frees the instance it holds.
  template <typename T, SlotOptions kOptions>
  friend class ServiceSlot;
  friend struct std::default_delete<C2SConnection>;
  ~C2SConnection() override;

  // C2SLink, for the receiver and the send queue. The opening goes on any open client; a
  // keep-alive, like every frame of the queue, waits for the current client's login (turn_): the
  // server takes nothing before it. A login of an earlier client is stale. SendFrameNow leaves
  // every frame that cannot go at once to the worker, which alone looks at the network and
  // replaces clients.
  SendResult SendRaw(const char* data, int length, bool isControl) override;
  SendResult SendFrame(const char* data, int length, uint64_t loginOf) override;
  SendResult SendFrameNow(const char* data, int length) override;
  uint32_t GetLocalIp() override;
  // The server answered the opening: arms the watchdog, queues the login of this connection
  // before everything else, starts the worker (unless stopped) and stops the connect timer.
  bool OnTcpReady() override;
  void OnLoginAnswered() override;
  // A loss ends with this, on the worker's next pass.
  void OnLoginAccepted() override;
  void OnClientClosed() override;
  void OnClientSendQueueEmpty() override;

  void Run() override;
  void CheckWatchdog();
  // The steps of a pass; each returns when the next pass is due (monotonic micros; now or earlier:
  // at once) unless work comes first.
  uint64_t ReconnectStep();
  // Whether the back-off allows a new connection now; when it does, the next delay is drawn.
  bool MaybeStartReconnectAttempt();
  // Finding the connection lost, it marks the loss and leaves the connected state.
  uint64_t ConnectedStep();
  // Sends every packet that can go now; true when the library's bound stopped it.
  bool SendQueued();
  // The worker's look at the marks of PostWhenSent: posts them once everything is written or
  // nothing can be; else asks the library to say when it has written what it holds.
  void MaybePostSentMarks();
  void PostSentMarks();
  // The notices of the user's messages the queue dropped, on the result queue.
  void PostDroppedMessages();
  // Asks to be woken when the library has written all it holds; true when it already has fewer
  // than `frames` frames (the wake-up may have come before the asking).
  bool AskForEmptySendQueue(int frames);
  // Deadlines of the duties: kNoDeadline while a duty is off.
  uint64_t WatchdogDeadline() const;
  uint64_t OfflineNoticeDeadline() const;
  void UpdateOfflineState();
  // True when the network is down, no client exists or it is closed (then it is closed here).
  bool NeedsReconnect();
  // The platform's answer; when the network is down the client is closed.
  bool IsNetworkAlive();
  void CloseTcpClient();
  // Closes the client only while it is still `expected` (another thread may have replaced it).
  void CloseTcpClientIf(ITcpClient* expected);
  void MarkConnectionLost();
  void ClearConnectionLost();
  void OnConnectTimeout();
  void ReadSettings() VELOTRIX_REQUIRES(connectLock_);
  void SetNetStatus(int status);
  int GetNetStatus();
  void PostLoginTimeout();

  const C2SConnectionLinks links_;
  std::unique_ptr<C2SResponseDecoder> ownDecoder_;  // null when the links name a dispatcher
  PacketDispatcher* const dispatcher_;              // the links' or ownDecoder_
  C2SReceiver receiver_;
  C2SSendQueue queue_;

  CCritSec connectLock_ VELOTRIX_ACQUIRED_BEFORE(clientLock_);  // serialises Connect
  ServerRecord server_ VELOTRIX_GUARDED_BY(connectLock_);
  ProxyRecord proxy_ VELOTRIX_GUARDED_BY(connectLock_);

  CCritSec clientLock_;
  ITcpClient* client_ VELOTRIX_GUARDED_BY(clientLock_) = nullptr;
  // Ready once the server answered the opening on client_; then its login goes first.
  LoginTurn turn_ VELOTRIX_GUARDED_BY(clientLock_);

  CCritSec sentMarksLock_;
  struct SentMark {
    int busType;
    std::string data;
  };
  std::vector<SentMark> sentMarks_ VELOTRIX_GUARDED_BY(sentMarksLock_);  // oldest first
  CCritSec loginLock_;
  std::string loginRequest_ VELOTRIX_GUARDED_BY(loginLock_);  // serialized msg.ui.Login

  // Flags written by one thread and read by others; relaxed order is enough for each on its own.
  std::atomic<bool> connected_{false};  // the worker runs the connected step, else reconnects
  std::atomic<bool> goneOffline_{false};
  std::atomic<bool> watchdogArmed_{false};
  std::atomic<uint32_t> watchdogStartMs_{0};  // tick count when armed
  std::atomic<uint32_t> connectStartMs_{0};   // tick count when the connect timer was armed
  std::atomic<bool> workerRunning_{false};
  std::atomic<bool> isReleasing_{false};
  // The server answered, or accepted, the login of the current client; cleared for each new
  // client.
  std::atomic<bool> loginAnswered_{false};
  std::atomic<bool> loginAccepted_{false};
  // The worker waits for the library to write what it holds (its bound was reached, or a
  // keep-alive is due); the client's OnSendQueueEmpty then wakes it.
  std::atomic<bool> emptySendQueueWanted_{false};

  // The worker's own.
  // Multimedia time of the last frame or keep-alive; written by pushers' threads too (relaxed: the
  // keep-alive only needs a recent value).
  std::atomic<uint32_t> lastSendMs_{0};
  bool lost_ = false;  // the connection was lost and is not back yet
  bool shortPosted_ = false;
  bool longPosted_ = false;
  uint32_t lossTimeMs_ = 0;        // tick count when the loss was noticed
  int offlineState_ = 0;           // 0, kOfflineNetworkDown or kOfflineServerUnreachable
  uint32_t reconnectDelayMs_ = 0;  // before the next attempt; 0 until one failed since a login
  uint32_t lastAttemptMs_ = 0;     // tick count of the last attempt
  uint32_t failedAttempts_ = 0;    // attempts since the last answered login
  std::minstd_rand jitterSource_;  // seeded per connection
};

}  // namespace velotrix
