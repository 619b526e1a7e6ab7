#include "c2s_connection_impl.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "network_access.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/entry_points.h"
#include "stowbase/message_pump.h"
#include "stowbase/net_status_cache.h"
#include "uplinker/c2s_commands.h"

namespace velotrix {
namespace {

std::unique_ptr<C2SConnection> NewProcessConnection() {
  Result<FrameKey> key = FrameKey::FromSettings();
  if (!key) {
    platform::DebugOutput("uplinker: " + key.message() + "\n");
    return nullptr;
  }
  C2SConnectionLinks links;
  links.bus = GetMessagePumpInstance();
  links.caches = GetCacheDataInstance();
  links.network = &NetworkAccess::Process();
  links.writeQueues = &GetDatatoDBInstance;
  if (links.bus == nullptr) return nullptr;
  return std::make_unique<C2SConnection>(links, *key);
}

constinit ServiceSlot<C2SConnection> processSlot(&NewProcessConnection);

// When the tick count (platform::TickCountMs, which wraps as the checks' arithmetic does) first
// reads `reachMs` or more after `startTickMs`: the deadline of a check "now - start >= reach".
// Now when that is already so.
uint64_t TickDeadline(uint32_t startTickMs, uint32_t reachMs) {
  const uint64_t nowMicros = platform::MonotonicMicros();
  const uint64_t nowMs = nowMicros / 1000;
  const uint32_t elapsedMs = static_cast<uint32_t>(nowMs) - startTickMs;
  if (elapsedMs >= reachMs) return nowMicros;
  return (nowMs + (reachMs - elapsedMs)) * 1000;
}

uint64_t AfterMs(uint32_t ms) { return platform::MonotonicMicros() + uint64_t{ms} * 1000; }

}  // namespace

C2SConnection* C2SConnection::ProcessInstance() { return processSlot.Get(); }

C2SConnection::C2SConnection(const C2SConnectionLinks& links, const FrameKey& key)
    : links_(links),
      ownDecoder_(links.dispatcher == nullptr ? std::make_unique<C2SResponseDecoder>(
                                                    links.bus, links.caches, links.writeQueues)
                                              : nullptr),
      dispatcher_(links.dispatcher != nullptr ? links.dispatcher : ownDecoder_.get()),
      receiver_(this, links.caches, dispatcher_, key),
      queue_(this, links.caches, key),
      jitterSource_(std::random_device()()) {
  // Disconnect waits for a packet being handled; one waiting at the parking's cap ends then.
  if (ownDecoder_ != nullptr) ownDecoder_->SetStopCheck([this] { return IsStopRequested(); });
  SetCallback(this, &C2SConnection::OnConnectTimeout);
}

C2SConnection::~C2SConnection() = default;

// Connecting

bool C2SConnection::Connect(const std::string& loginRequest) {
  CAutoLock connectGuard(&connectLock_);
  ReadSettings();
  if (!IsNetworkAlive()) return false;
  if (!loginRequest.empty()) SetLoginRequest(loginRequest);
  if (!NeedsReconnect()) return true;
  if (server_.host.empty() || server_.port == 0) return false;
  if (isReleasing_) return false;
  {
    // Held across the creation: the new client's first callback must find it in client_.
    CAutoLock clientGuard(&clientLock_);
    ITcpClient* client =
        links_.network->CreateTcpClient(&receiver_, server_.host, server_.port, proxy_.type,
                                        proxy_.host, proxy_.port, proxy_.user, proxy_.password);
    if (client == nullptr) return false;
    client_ = client;
    turn_.Reset();
    loginAnswered_ = false;
    loginAccepted_ = false;
  }
  ClearOffline();
  // A first connection: the worker is not running, so nothing else would notice a server that
  // never answers. A reconnection of the worker arms no timer.
  if (!IsWorkerRunning()) {
    CTimer::Stop();
    connectStartMs_ = platform::TickCountMs();
    // It looks every second: a server that refuses the connection, or cannot be reached, is told
    // at once rather than after the whole time-out.
    CTimer::Start(kConnectCheckMs, false, false);
  }
  return true;
}

void C2SConnection::ReadSettings() {
  server_ = ServerRecord();
  proxy_ = ProxyRecord();
  if (links_.caches == nullptr) return;
  if (ICacheSys* sys = links_.caches->GetCacheSys()) sys->GetServer(server_);
  if (IProxyInfo* proxy = links_.caches->GetProxyInfo()) proxy->GetProxy(proxy_);
}

bool C2SConnection::OnTcpReady() {
  StartWatchdog();
  uint64_t connection;
  {
    CAutoLock guard(&clientLock_);
    connection = turn_.MarkReady();
  }
  // The login leaves first on every new connection; the turn holds back every other frame,
  // including one the worker took off the queue before this login was queued.
  queue_.PushSessionLogin(GetLoginRequest(), connection);
  connected_ = true;
  queue_.Wake();  // a worker that saw the push before the flag runs its connected step now
  if (IsStopRequested() || isReleasing_) return true;
  const bool started = CThread::Start();
  CTimer::Stop();
  return started;
}

void C2SConnection::OnLoginAnswered() {
  loginAnswered_ = true;
  queue_.Wake();
}

void C2SConnection::OnLoginAccepted() {
  loginAccepted_ = true;
  queue_.Wake();  // a loss ends with this acceptance
}

void C2SConnection::OnClientClosed() { queue_.Wake(); }

void C2SConnection::OnClientSendQueueEmpty() {
  if (emptySendQueueWanted_.exchange(false)) queue_.Wake();
}

void C2SConnection::OnConnectTimeout() {
  // The connection failed (refused, unreachable, a proxy that said no); one the Switch closed
  // meanwhile is left to the time-out, as before.
  bool failed = false;
  {
    CAutoLock guard(&clientLock_);
    failed = client_ != nullptr && client_->IsClosed();
  }
  if (!failed && platform::TickCountMs() - connectStartMs_ < kConnectTimeoutMs) return;
  CTimer::Stop();
  PostLoginTimeout();
}

// The TCP client

bool C2SConnection::IsNetworkAlive() {
  if (links_.network->IsNetworkAlive()) return true;
  CloseTcpClient();
  return false;
}

bool C2SConnection::NeedsReconnect() {
  if (!IsNetworkAlive()) return true;
  ITcpClient* client;
  bool closed;
  {
    CAutoLock guard(&clientLock_);
    client = client_;
    if (client == nullptr) return true;
    closed = client->IsClosed();
  }
  if (!closed) return false;
  CloseTcpClientIf(client);
  return true;
}

void C2SConnection::CloseTcpClient() {
  ITcpClient* client;
  {
    CAutoLock guard(&clientLock_);
    client = std::exchange(client_, nullptr);
    turn_.Reset();
  }
  // Outside the lock: from another thread Release waits for a running callback, which may be
  // waiting for clientLock_. Nobody can reach the client any more.
  if (client != nullptr) client->Release();
}

void C2SConnection::CloseTcpClientIf(ITcpClient* expected) {
  {
    CAutoLock guard(&clientLock_);
    if (client_ != expected) return;
    client_ = nullptr;
    turn_.Reset();
  }
  expected->Release();
}

SendResult C2SConnection::SendRaw(const char* data, int length, bool isControl) {
  if (NeedsReconnect()) return SendResult::kConnectionDown;
  CAutoLock guard(&clientLock_);
  if (client_ == nullptr || (!isControl && turn_.Check(0) != LoginTurn::Verdict::kGo)) {
    return SendResult::kConnectionDown;
  }
  if (client_->Send(data, length, isControl)) {
    if (isControl) turn_.MarkOpened();
    return SendResult::kSent;
  }
  return client_->IsClosed() ? SendResult::kConnectionDown : SendResult::kRefused;
}

SendResult C2SConnection::SendFrame(const char* data, int length, uint64_t loginOf) {
  if (NeedsReconnect()) return SendResult::kConnectionDown;
  CAutoLock guard(&clientLock_);
  switch (turn_.Check(loginOf)) {
    case LoginTurn::Verdict::kStale:
      return SendResult::kStale;
    case LoginTurn::Verdict::kWait:
      return SendResult::kConnectionDown;
    case LoginTurn::Verdict::kGo:
      break;
  }
  if (client_ == nullptr) return SendResult::kConnectionDown;
  if (client_->HasPendingData() >= kMaxLibraryFrames) return SendResult::kBusy;
  const bool sent = client_->Send(data, length, false);
  if (!sent && client_->IsClosed()) return SendResult::kConnectionDown;
  turn_.MarkSent(loginOf);
  return sent ? SendResult::kSent : SendResult::kRefused;
}

SendResult C2SConnection::SendFrameNow(const char* data, int length) {
  if (IsStopRequested() || isReleasing_) return SendResult::kConnectionDown;
  CAutoLock guard(&clientLock_);
  if (client_ == nullptr || client_->IsClosed() || turn_.Check(0) != LoginTurn::Verdict::kGo) {
    return SendResult::kConnectionDown;
  }
  if (client_->HasPendingData() >= kMaxLibraryFrames) return SendResult::kBusy;
  if (!client_->Send(data, length, false)) {
    return client_->IsClosed() ? SendResult::kConnectionDown : SendResult::kRefused;
  }
  lastSendMs_.store(platform::MultimediaTimeMs(), std::memory_order_relaxed);
  return SendResult::kSent;
}

uint32_t C2SConnection::GetLocalIp() {
  CAutoLock guard(&clientLock_);
  return client_ == nullptr ? 0 : client_->GetLocalIp();
}

// The worker

void C2SConnection::Run() {
  workerRunning_ = true;
  ClearConnectionLost();
  failedAttempts_ = 0;
  while (!IsStopRequested()) {
    CheckWatchdog();
    uint64_t deadline = WatchdogDeadline();
    if (goneOffline_) {
      // Nothing to do but the watchdog until ClearOffline.
    } else if (!connected_) {
      deadline = platform::EarlierDeadline(deadline, ReconnectStep());
    } else {
      deadline = platform::EarlierDeadline(deadline, ConnectedStep());
    }
    PostDroppedMessages();
    MaybePostSentMarks();
    if (!IsStopRequested() && deadline > platform::MonotonicMicros()) queue_.WaitUntil(deadline);
  }
  workerRunning_ = false;
  // Nothing more is written by this worker: what waits for it is told now.
  PostSentMarks();
}

void C2SConnection::CheckWatchdog() {
  if (!watchdogArmed_) return;
  const uint32_t elapsed = platform::TickCountMs() - watchdogStartMs_;
  if (elapsed <= kWatchdogMs) return;
  StopWatchdog();
  PostLoginTimeout();
}

uint64_t C2SConnection::WatchdogDeadline() const {
  return watchdogArmed_ ? TickDeadline(watchdogStartMs_, kWatchdogMs + 1) : platform::kNoDeadline;
}

uint64_t C2SConnection::OfflineNoticeDeadline() const {
  if (!lost_) return platform::kNoDeadline;
  const uint32_t threshold = NextOfflineThresholdMs(platform::TickCountMs() - lossTimeMs_);
  return threshold == 0 ? platform::kNoDeadline : TickDeadline(lossTimeMs_, threshold);
}

uint64_t C2SConnection::ConnectedStep() {
  if (NeedsReconnect()) {
    if (!lost_) MarkConnectionLost();
    connected_ = false;
    return 0;  // the reconnect step at once
  }
  if (loginAnswered_) failedAttempts_ = 0;
  if (lost_) {
    // A server may answer the opening and drop every connection at the login: only an accepted
    // login ends the loss, once its answer has marked the link logged in, so that the user
    // interface told of the return finds the link usable. Until the login is answered the loss
    // keeps its start, so its notices still come; after that they would only undo the mark.
    if (loginAccepted_) {
      ClearConnectionLost();
      links_.bus->Post(SRVNOTE_RECONNECTED, std::string());
    } else if (!loginAnswered_) {
      UpdateOfflineState();
    }
  }
  if (SendQueued() && AskForEmptySendQueue(kMaxLibraryFrames)) return 0;
  uint64_t keepAliveDeadline = platform::kNoDeadline;
  if (platform::MultimediaTimeMs() - lastSendMs_.load(std::memory_order_relaxed) > kKeepAliveMs) {
    bool idle;
    {
      CAutoLock guard(&clientLock_);
      idle = client_ != nullptr && client_->HasPendingData() == 0;
    }
    if (idle) {
      // Not before this client's login (a pass may find the queue busy with a push as the
      // client becomes ready): the login goes next then, and restarts the silence itself.
      const char keepAlive = 0x00;
      SendRaw(&keepAlive, 1, false);
      lastSendMs_.store(platform::MultimediaTimeMs(), std::memory_order_relaxed);
      keepAliveDeadline =
          TickDeadline(lastSendMs_.load(std::memory_order_relaxed), kKeepAliveMs + 1);
    } else if (AskForEmptySendQueue(1)) {
      return 0;  // written meanwhile: the keep-alive goes on the next pass
    }
    // Else the library's empty queue wakes the worker for it.
  } else {
    keepAliveDeadline = TickDeadline(lastSendMs_.load(std::memory_order_relaxed), kKeepAliveMs + 1);
  }
  return platform::EarlierDeadline(
      platform::EarlierDeadline(keepAliveDeadline, AfterMs(kNetworkCheckMs)),
      OfflineNoticeDeadline());
}

bool C2SConnection::SendQueued() {
  // Every packet that can go now goes in this pass, oldest first.
  while (!IsStopRequested()) {
    switch (queue_.SendNext()) {
      case C2SSendQueue::Outcome::kSent:
        lastSendMs_.store(platform::MultimediaTimeMs(), std::memory_order_relaxed);
        break;
      case C2SSendQueue::Outcome::kDropped:
        break;
      case C2SSendQueue::Outcome::kFull:
        return true;
      case C2SSendQueue::Outcome::kEmpty:
      case C2SSendQueue::Outcome::kWaitsForLink:
        return false;
    }
  }
  return false;
}

bool C2SConnection::AskForEmptySendQueue(int frames) {
  emptySendQueueWanted_ = true;
  // HasPendingData reads the count under the library's lock, which its write completion takes
  // before it tells of the empty queue: either the count read here is already below, or the
  // wake-up finds the flag set.
  CAutoLock guard(&clientLock_);
  return client_ == nullptr || client_->HasPendingData() < frames;
}

uint64_t C2SConnection::ReconnectStep() {
  if (!IsNetworkAlive()) {
    offlineState_ = kOfflineNetworkDown;
    UpdateOfflineState();
    return platform::EarlierDeadline(AfterMs(kNetworkCheckMs), OfflineNoticeDeadline());
  }
  // A loss during which the network was down stays such until the connection is back.
  if (offlineState_ != kOfflineNetworkDown) {
    offlineState_ = kOfflineServerUnreachable;
    UpdateOfflineState();
  }
  const uint64_t deadline =
      platform::EarlierDeadline(AfterMs(kNetworkCheckMs), OfflineNoticeDeadline());
  // True also closes a client that has closed. A client still connecting is left to finish: its
  // readiness or its close wakes the worker.
  if (!NeedsReconnect() || IsStopRequested()) return deadline;
  if (MaybeStartReconnectAttempt()) Connect(GetLoginRequest());
  // The next attempt, should this one fail (a client that fails wakes the worker then).
  return platform::EarlierDeadline(deadline, TickDeadline(lastAttemptMs_, reconnectDelayMs_));
}

bool C2SConnection::MaybeStartReconnectAttempt() {
  const uint32_t now = platform::TickCountMs();
  if (failedAttempts_ > 0 && now - lastAttemptMs_ < reconnectDelayMs_) return false;
  lastAttemptMs_ = now;
  // 1 s, 2 s, 4 s ... up to the cap, each less up to half of it at random.
  uint32_t delayMs = kMaxReconnectDelayMs;
  if (failedAttempts_ < 16) {
    delayMs = std::min<uint32_t>(kMaxReconnectDelayMs, kFirstReconnectDelayMs << failedAttempts_);
  }
  reconnectDelayMs_ =
      delayMs - std::uniform_int_distribution<uint32_t>(0, delayMs / 2)(jitterSource_);
  ++failedAttempts_;
  return true;
}

void C2SConnection::UpdateOfflineState() {
  if (!lost_) return;
  OfflineCheck check;
  check.offlineState = offlineState_;
  check.elapsedMs = platform::TickCountMs() - lossTimeMs_;
  check.shortPosted = shortPosted_;
  check.longPosted = longPosted_;
  check.netStatus = GetNetStatus();
  const OfflineAction action = DecideOfflineNotice(check);
  if (action.newNetStatus >= 0) SetNetStatus(action.newNetStatus);
  if (action.postShort) {
    links_.bus->Post(SRVNOTE_OFFLINE_SHORT, std::string());
    shortPosted_ = true;
  }
  if (action.postLong) {
    links_.bus->Post(SRVNOTE_OFFLINE_LONG, std::string());
    longPosted_ = true;
  }
}

void C2SConnection::MarkConnectionLost() {
  lost_ = true;
  lossTimeMs_ = platform::TickCountMs();
  // The transfers through the file server end now; the offline notices wait for their delays.
  links_.bus->Post(SRVNOTE_CONNECTION_LOST, std::string());
}

void C2SConnection::ClearConnectionLost() {
  lost_ = false;
  longPosted_ = false;
  shortPosted_ = false;
  offlineState_ = 0;
}

// The interface

void C2SConnection::SendPacket(const C2SPacket& packet) { queue_.PushPacket(packet); }

void C2SConnection::SendRequest(int command, const std::string& payload) {
  queue_.PushRequest(command, payload);
}

void C2SConnection::SendUserMessage(int command, const std::string& payload,
                                    const UnsentNotice& notice) {
  queue_.PushUserMessage(command, payload, notice);
  PostDroppedMessages();  // one the library refused at once
}

void C2SConnection::ResumeHeldMessages() { queue_.ResumeHeld(); }

std::vector<UnsentNotice> C2SConnection::DropHeldMessages() { return queue_.DropHeld(); }

void C2SConnection::PostDroppedMessages() {
  for (const UnsentNotice& notice : queue_.TakeDropped()) {
    links_.bus->PostToUI(notice.code, notice.data);
  }
}

void C2SConnection::PostWhenSent(int busType, const std::string& data) {
  {
    CAutoLock guard(&sentMarksLock_);
    sentMarks_.push_back({busType, data});
  }
  // A worker that ends after this look posts the mark on its way out.
  if (!IsWorkerRunning()) {
    PostSentMarks();
    return;
  }
  queue_.Wake();
}

void C2SConnection::MaybePostSentMarks() {
  {
    CAutoLock guard(&sentMarksLock_);
    if (sentMarks_.empty()) return;
  }
  const bool canWrite = connected_.load(std::memory_order_relaxed) && !goneOffline_ &&
                        !IsStopRequested() && !NeedsReconnect();
  if (canWrite && queue_.Unsent() != 0) return;  // the queue's progress wakes the worker again
  // Either the library has written all, or its empty queue wakes the worker for another look.
  if (!canWrite || AskForEmptySendQueue(1)) PostSentMarks();
}

void C2SConnection::PostSentMarks() {
  std::vector<SentMark> marks;
  {
    CAutoLock guard(&sentMarksLock_);
    marks.swap(sentMarks_);
  }
  for (const SentMark& mark : marks) links_.bus->Post(mark.busType, mark.data);
}

void C2SConnection::Release() {
  isReleasing_ = true;
  SetStopRequested(true);
  // A receive thread waiting at the parking's cap lets go, so that the client's release below,
  // which waits for it, does not wait for the store.
  dispatcher_->BeginSessionEnd();
  queue_.Wake();
  // The client first: after this no callback can start the worker or queue a login.
  CloseTcpClient();
  CThread::Stop();
  // One that the worker's last reconnect pass may have opened meanwhile.
  CloseTcpClient();
  // No frame comes any more: what was parked is done with now, while the caches are there.
  dispatcher_->EndSession();
  CTimer::Stop();
  queue_.Shutdown();
  // The process's slot frees the instance it holds, so that the next getter makes a new one.
  if (!processSlot.ReleaseIf(this)) delete this;
}

void C2SConnection::Disconnect() {
  // The stop flag first, so that the worker opens no new client while this one closes.
  SetStopRequested(true);
  dispatcher_->BeginSessionEnd();
  queue_.Wake();
  CloseTcpClient();
  CThread::Stop();
  // One that a reconnect pass under way may have opened meanwhile.
  CloseTcpClient();
  // Before the Switch lets the account's caches go.
  dispatcher_->EndSession();
  queue_.Clear();
}

void C2SConnection::SetStopFlag(bool stop) { SetStopRequested(stop); }

void C2SConnection::GoOffline() {
  goneOffline_ = true;
  CloseTcpClient();
  SetNetStatus(kNetStatusUserOffline);
  queue_.Wake();
}

void C2SConnection::ClearOffline() {
  goneOffline_ = false;
  queue_.Wake();
}

void C2SConnection::StartWatchdog() {
  watchdogStartMs_ = platform::TickCountMs();
  watchdogArmed_ = true;
  queue_.Wake();  // the worker's wait takes the watchdog's deadline
}

void C2SConnection::StopWatchdog() { watchdogArmed_ = false; }

void C2SConnection::SetLoginRequest(const std::string& loginRequest) {
  CAutoLock guard(&loginLock_);
  loginRequest_ = loginRequest;
}

std::string C2SConnection::GetLoginRequest() {
  CAutoLock guard(&loginLock_);
  return loginRequest_;
}

// Bus and caches

void C2SConnection::SetNetStatus(int status) {
  INetStatusCache* cache = links_.caches == nullptr ? nullptr : links_.caches->GetNetStatusCache();
  if (cache != nullptr) cache->SetNetStatus(status);
}

int C2SConnection::GetNetStatus() {
  INetStatusCache* cache = links_.caches == nullptr ? nullptr : links_.caches->GetNetStatusCache();
  return cache == nullptr ? kNetStatusLoggedOut : cache->GetNetStatus();
}

void C2SConnection::PostLoginTimeout() {
  cache::Msg error;
  error.set_type(LOGINERR_TIMEOUT);
  error.set_data(" ");
  links_.bus->Post(SRVNOTE_LOGIN_FAILED, pb::Serialize(error));
}

}  // namespace velotrix
