/*
 * Serves scripted answers over TCP to framed clients, with one I/O thread doing the socket work.
 * Start reads the frame key, loads the stored files and then listens; each accepted socket becomes
 * a Session whose bytes go through a StreamDecoder to OnOpening and OnMessage. OnMessage decodes
 * the frame, runs HandleRequest on the shared state under lock_ and writes the answers once the
 * lock is released. Other threads read the state under lock_ and reach the sessions by posting to
 * io_. Stop cancels the timers, joins the thread and then closes the sockets.
 */
#include "server_double/velotrix_server.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/timer_queue.h"
#include "request_handlers.h"
#include "stream_decoder.h"
#include "uplinker/wire/c2s_frame.h"

namespace velotrix::server {

using asio::ip::tcp;

namespace {

// Everything below runs on the server's I/O thread, except where a comment says otherwise.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // What a session reports to. The calls come with the owner's lock not held, so an implementation
  // may take it; OnClosed comes once per session.
  class Owner {
   public:
    virtual void OnOpening(const std::shared_ptr<Session>& session) = 0;
    virtual void OnMessage(const std::shared_ptr<Session>& session, const std::string& bytes) = 0;
    virtual void OnClosed(uint64_t sessionId) = 0;

   protected:
    ~Owner() = default;
  };

  Session(Owner* owner, tcp::socket socket, uint64_t id)
      : owner_(owner),
        socket_(std::move(socket)),
        id_(id),
        lastHeardMicros_(platform::MonotonicMicros()) {}

  uint64_t id() const { return id_; }
  // Microseconds of the process clock when the client last sent anything.
  uint64_t LastHeardMicros() const { return lastHeardMicros_; }
  // The opening was answered: the client reads frames from now on.
  bool IsAnswered() const { return answered_; }
  void MarkAnswered() { answered_ = true; }
  bool IsClosed() const { return closed_; }

  void Start() { Read(); }

  // Queues the bytes and starts a write if none is running. Two async_write calls on one socket
  // must not overlap, so later messages wait in outbox_ for WriteNext.
  void Write(std::string bytes) {
    if (closed_) return;
    outbox_.push_back(std::move(bytes));
    if (!writing_) WriteNext();
  }

  void Close() {
    if (closed_) return;
    // Set before anything else: closing the socket makes the pending read and write end with an
    // error, and their handlers call Close again. This flag turns those calls into no-ops.
    closed_ = true;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    owner_->OnClosed(id_);
  }

 private:
  void Read() {
    // The handler's copy keeps the session alive while the read is pending, even after the owner
    // has erased it from its map.
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [this, self](asio::error_code error, size_t n) {
      if (error) {
        Close();
        return;
      }
      // Any received bytes count as a sign of life, even part of a message.
      lastHeardMicros_ = platform::MonotonicMicros();
      decoder_.Append(buffer_.data(), n);
      // One read may bring several messages or just a piece of one, so the decoder is emptied
      // before the next read is started.
      for (;;) {
        StreamDecoder::Item item = decoder_.Next();
        if (item.kind == StreamDecoder::Kind::kNeedMore) break;
        if (item.kind == StreamDecoder::Kind::kBad) {
          Close();
          return;
        }
        if (item.kind == StreamDecoder::Kind::kControl) {
          owner_->OnOpening(self);
        } else {
          owner_->OnMessage(self, item.bytes);
        }
        // The owner may have closed the session in its callback, as the drop rule does. Messages
        // still in the decoder are then left unhandled.
        if (closed_) return;
      }
      Read();
    });
  }

  void WriteNext() {
    if (outbox_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto self = shared_from_this();
    // The string being written stays at the front of outbox_ until the write ends. A deque's
    // push_back leaves references to its elements valid, so Write can add more meanwhile.
    asio::async_write(socket_, asio::buffer(outbox_.front()),
                      [this, self](asio::error_code error, size_t) {
                        if (error) {
                          Close();
                          return;
                        }
                        outbox_.pop_front();
                        WriteNext();
                      });
  }

  Owner* const owner_;  // the server's Impl; outlives every session
  tcp::socket socket_;
  const uint64_t id_;
  StreamDecoder decoder_;
  std::array<char, 16 * 1024> buffer_;
  std::deque<std::string> outbox_;
  uint64_t lastHeardMicros_;
  bool writing_ = false;
  bool answered_ = false;
  bool closed_ = false;
};

// Where the server tells peers to reach each other when it keeps them apart.
constexpr char kNowhereAddress[] = "127.0.0.2";

}  // namespace

class VelotrixServer::Impl final : public Session::Owner {
 public:
  Impl(ServerOptions options, FrameKey key)
      : key_(key), script_(std::move(options.script)), state_(std::move(options.seed)) {
    state_.fileFolder = std::move(options.fileFolder);
    state_.relayAddress = options.address;
    state_.relayPort = options.relayPort;
    state_.handsOutOnce = options.handsOutOnce;
    report_ = std::move(options.report);
    directLinks_ = options.directLinks;
    silenceLimitMs_ = options.silenceLimitMs;
    recordRequests_ = options.recordRequests;
  }

  ~Impl() { Stop(); }

  // Opens the listener, the optional UDP socket and the silence timer, and starts the thread last,
  // so a failure on the way leaves no thread running. The address must be a numeric IPv4 one; no
  // name is looked up.
  Status Listen(const std::string& address, uint16_t port) {
    asio::error_code error;
    const asio::ip::address_v4 ip = asio::ip::make_address_v4(address, error);
    if (error) return Status::Error("listen on \"" + address + "\": not an IPv4 address");
    const tcp::endpoint endpoint(ip, port);
    acceptor_.open(endpoint.protocol(), error);
    // Each step runs only if the ones before it worked, so `error` still holds the first failure
    // when it is reported.
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      return Status::Error("listen on " + address + ":" + std::to_string(port) + ": " +
                           error.message());
    }
    // Read back from the socket because a requested port of 0 lets the system choose one.
    port_ = acceptor_.local_endpoint(error).port();
    if (!directLinks_) {
      // Bound and never read: what is sent there is taken and dropped.
      const asio::ip::udp::endpoint nowhere(asio::ip::make_address_v4(kNowhereAddress), 0);
      nowhere_.open(nowhere.protocol(), error);
      if (!error) nowhere_.bind(nowhere, error);
      if (error) {
        return Status::Error(std::string("bind ") + kNowhereAddress + ": " + error.message());
      }
      platform::MutexLock guard(&lock_);
      state_.linkAddress = nowhere_.local_endpoint(error).address().to_v4().to_uint();
      state_.linkPort = nowhere_.local_endpoint(error).port();
    }
    if (silenceLimitMs_ != 0) {
      Result<platform::TimerId> timer =
          platform::TimerQueue::Instance().Add(1000, 1000, [this] { CheckSilence(); });
      if (!timer) return timer.status();
      silenceTimer_ = *timer;
    }
    // The first accept is queued before the thread starts, so the acceptor is not touched by two
    // threads at once.
    Accept();
    thread_ = std::thread([this] { RunIo(); });
    return Status::Ok();
  }

  // Needs no lock: port_ is set in Listen, before Start hands the server out, and does not change
  // afterwards.
  uint16_t Port() const { return port_; }

  // The stored files and offers of the data folder, before the first connection.
  Status LoadFiles() {
    platform::MutexLock guard(&lock_);
    return LoadStoredFiles(state_, static_cast<uint32_t>(platform::UnixTimeSeconds()), report_);
  }

  // Any thread.
  void Stop() {
    std::set<platform::TimerId> delays;
    {
      platform::MutexLock guard(&lock_);
      if (stopped_) return;
      // Set in the same hold that empties delays_, so a SendLater or delay callback that gets the
      // lock later sees it and adds no work. Further calls of Stop return above.
      stopped_ = true;
      delays.swap(delays_);
    }
    // Outside the lock: a delay or silence callback that is running takes it.
    for (platform::TimerId id : delays) platform::TimerQueue::Instance().Cancel(id);
    if (silenceTimer_ != 0) platform::TimerQueue::Instance().Cancel(silenceTimer_);
    work_.reset();
    // Makes run() return without waiting for the handlers still queued.
    io_.stop();
    // There is no thread to join when Listen failed or was never reached.
    if (thread_.joinable()) thread_.join();
    // The I/O thread is gone: the sockets may be closed from here.
    asio::error_code ignored;
    acceptor_.close(ignored);
    nowhere_.close(ignored);
    for (const std::shared_ptr<Session>& session : AllSessions()) session->Close();
  }

  // Any thread.
  void SetScript(ServerScript script) {
    // Applies from the next connection, opening or request. A request already being handled keeps
    // the copy of its rule.
    platform::MutexLock guard(&lock_);
    script_ = std::move(script);
  }

  // Any thread.
  void DropSessions() {
    // Sessions belong to the I/O thread, so the closing is posted and this returns before it is
    // done. The acceptor is left open.
    asio::post(io_, [this] {
      for (const std::shared_ptr<Session>& session : AllSessions()) session->Close();
    });
  }

  // Any thread.
  void SendToAll(std::string message) {
    asio::post(io_, [this, message = std::move(message)] {
      for (const std::shared_ptr<Session>& session : AllSessions()) {
        // A client still waiting for the answer to its opening would take these bytes for the
        // control header.
        if (session->IsAnswered()) session->Write(message);
      }
    });
  }

  // Encodes a packet and puts the length in front. An empty frame gives an empty string, not four
  // zero bytes, so that SendToAll can tell there is nothing to send. It uses only the constant
  // key_ and needs no lock.
  std::string FrameOf(const C2SPacket& packet) const {
    std::string frame = EncodeFrame(packet, key_);
    return frame.empty() ? std::string() : StreamMessage(frame);
  }

  // Observation, from any thread.
  std::vector<ReceivedRequest> Received() const {
    platform::MutexLock guard(&lock_);
    // Returns a copy, so the caller can go through it while new requests are added.
    return received_;
  }
  size_t KeepAlives() const {
    platform::MutexLock guard(&lock_);
    return keepAlives_;
  }
  size_t Openings() const {
    platform::MutexLock guard(&lock_);
    return openings_;
  }
  size_t Connections() const {
    platform::MutexLock guard(&lock_);
    return connections_;
  }
  size_t OpenSessions() const {
    platform::MutexLock guard(&lock_);
    return sessions_.size();
  }
  bool IsOnline(uint32_t userId) const {
    platform::MutexLock guard(&lock_);
    return state_.online.count(userId) != 0;
  }
  size_t KeptMessages(uint32_t userId) const {
    platform::MutexLock guard(&lock_);
    return state_.kept.OfflineCountOf(userId);
  }

  size_t OfferedFiles(uint32_t userId) const {
    platform::MutexLock guard(&lock_);
    size_t count = 0;
    // The comparison adds 1 for each offer addressed to this user and 0 for the others.
    for (const OfflineFile& offer : state_.seed.offlineFiles) count += offer.to == userId;
    return count;
  }

  // Session::Owner, on the I/O thread.
  void OnOpening(const std::shared_ptr<Session>& session) override {
    bool silent;
    {
      platform::MutexLock guard(&lock_);
      // Counted before the script is looked at, so an opening left unanswered counts too.
      ++openings_;
      silent = script_.silenceOpening;
    }
    if (silent) return;
    session->Write(ControlMessage(0, {}));
    // SendToAll's posted work runs on this same thread, so it cannot come between the write and
    // the mark.
    session->MarkAnswered();
  }

  void OnMessage(const std::shared_ptr<Session>& session, const std::string& bytes) override {
    // A message of zero or one byte is a keep-alive: it is counted but neither decoded, answered
    // nor recorded.
    if (bytes.size() <= 1) {
      platform::MutexLock guard(&lock_);
      ++keepAlives_;
      return;
    }
    const C2SPacket request = DecodeFrame(bytes.data(), bytes.size(), key_);
    Outgoing out;
    CommandRule rule;
    std::vector<std::pair<std::shared_ptr<Session>, C2SPacket>> deliveries;
    {
      platform::MutexLock guard(&lock_);
      if (const CommandRule* found = script_.Find(request.GetSrc(), request.GetCmd())) {
        // Copied because SetScript may replace script_ as soon as the lock is released. Without a
        // match the default rule applies.
        rule = *found;
      }
      // With drop or mute the handler does not run, so the request changes no state. A muted
      // request still gets the rule's extra and raw messages below.
      if (!rule.drop && !rule.mute) {
        SessionInfo& info = infos_[session->id()];
        HandleRequest(state_, info, request, static_cast<uint32_t>(platform::UnixTimeSeconds()),
                      &out);
      }
      // Routed in the same hold as the handler, so the targets fit the state it has just left
      // behind.
      deliveries = RouteLocked(out);
    }
    if (rule.drop) {
      Record(session->id(), request);
      session->Close();
      return;
    }
    // The rule alters the handler's answers to the sender. Packets for other sessions were moved
    // to `deliveries` and stay as they are, and so do the extra texts added below.
    for (C2SPacket& packet : out.toSender) {
      if (rule.refuse) packet.SetString("errcode", "error");
      if (rule.attachment) packet.SetAttachment(rule.attachment->data(), rule.attachment->size());
    }
    for (const std::string& text : rule.extraTexts) {
      C2SPacket extra;
      extra.ParseText(text);
      out.toSender.push_back(std::move(extra));
    }
    std::vector<std::string> replies;
    // The sender gets the handler's answers first, then the extra texts, then the raw messages.
    // The raw ones get a length in front but are not encoded with the key.
    for (const C2SPacket& packet : out.toSender) replies.push_back(FrameOf(packet));
    for (const std::string& raw : rule.rawMessages) replies.push_back(StreamMessage(raw));
    // Packets for other sessions leave at once; the rule's delay holds back the sender's replies
    // alone.
    for (auto& [target, packet] : deliveries) target->Write(FrameOf(packet));
    if (rule.delayMs == 0) {
      for (std::string& reply : replies) session->Write(std::move(reply));
    } else {
      SendLater(session, std::move(replies), rule.delayMs);
    }
    // Last: a test that sees the request may count on its answers being on their way.
    Record(session->id(), request);
  }

  void OnClosed(uint64_t sessionId) override {
    std::vector<std::pair<std::shared_ptr<Session>, C2SPacket>> deliveries;
    {
      platform::MutexLock guard(&lock_);
      // Removed before routing, so nothing is sent to the session that is closing.
      sessions_.erase(sessionId);
      auto info = infos_.find(sessionId);
      if (info == infos_.end()) return;
      // The user goes offline and the owners of that contact learn it.
      Outgoing out;
      HandleSessionClosed(state_, info->second, &out);
      infos_.erase(info);
      // While Stop is closing the sessions, the state is still updated but nobody is told: the I/O
      // thread that would do the writing has ended.
      if (!stopped_) deliveries = RouteLocked(out);
    }
    for (auto& [target, packet] : deliveries) target->Write(FrameOf(packet));
  }

 private:
  void RunIo() {
    for (;;) {
      try {
        // An exception thrown by a handler leaves run(), which asio allows to be called again
        // without a restart. A normal return means the context was stopped or ran out of work.
        io_.run();
        return;
      } catch (...) {
        // A handler ran out of memory: that connection's work is lost, the server goes on.
      }
    }
  }

  // On the timer thread, once a second: the sessions silent past the limit are closed on the
  // I/O thread.
  void CheckSilence() {
    platform::MutexLock guard(&lock_);
    if (stopped_) return;
    const uint64_t now = platform::MonotonicMicros();
    // The time of last hearing belongs to the I/O thread, so the comparison is made there and not
    // on the timer thread.
    asio::post(io_, [this, now] {
      for (const std::shared_ptr<Session>& session : AllSessions()) {
        // A session may have been heard after `now` was taken; min then gives a silence of 0 where
        // the unsigned subtraction would wrap. The limit is widened before it is multiplied, so it
        // cannot overflow 32 bits. The test is strict: with a limit of 5000 ms, a silence of
        // exactly 5000 ms passes.
        if (now - std::min(now, session->LastHeardMicros()) > uint64_t{silenceLimitMs_} * 1000) {
          session->Close();
        }
      }
    });
  }

  // Keeps one accept pending by calling itself from the handler. An aborted accept ends the chain;
  // after other errors it goes on.
  void Accept() {
    acceptor_.async_accept([this](asio::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (!error) {
        std::shared_ptr<Session> session;
        {
          platform::MutexLock guard(&lock_);
          // Refused connections are counted too, but they get no session number. Numbers start at
          // 1 and are not reused.
          ++connections_;
          if (!script_.refuseSessions) {
            session = std::make_shared<Session>(this, std::move(socket), ++lastSessionId_);
            // Both maps are filled before Start begins reading, so the first message finds its
            // session and its info.
            sessions_[session->id()] = session;
            infos_[session->id()].id = session->id();
          }
        }
        if (session) {
          session->Start();
        } else {
          asio::error_code ignored;
          socket.close(ignored);
        }
      }
      Accept();
    });
  }

  // The replies leave `delayMs` later on the process clock, unless the session is gone by then.
  void SendLater(const std::shared_ptr<Session>& session, std::vector<std::string> replies,
                 uint32_t delayMs) {
    // Weak, so that a waiting reply does not keep a closed session alive.
    std::weak_ptr<Session> weak = session;
    // The callback needs its own timer id, which is known only after Add returns. It is shared so
    // that it can be filled in afterwards.
    auto pending = std::make_shared<platform::TimerId>(0);
    auto fire = [this, weak, pending, replies = std::move(replies)]() mutable {
      // Erased and posted in one hold of the lock: Stop waits only for the callbacks whose id it
      // still finds in delays_, so one that has left it must be done with io_ before Stop goes on.
      platform::MutexLock guard(&lock_);
      delays_.erase(*pending);
      if (stopped_) return;
      // Posted because Session::Write has no lock of its own and must run on the I/O thread.
      asio::post(io_, [weak, replies = std::move(replies)]() mutable {
        std::shared_ptr<Session> target = weak.lock();
        if (!target) return;
        for (std::string& reply : replies) target->Write(std::move(reply));
      });
    };
    // Held from before Add until the id is stored and inserted. A callback that fires at once
    // waits here, so it does not erase an id that is not there yet.
    platform::MutexLock guard(&lock_);
    if (stopped_) return;
    Result<platform::TimerId> id =
        platform::TimerQueue::Instance().Add(delayMs, 0, std::move(fire));
    if (!id) return;
    *pending = *id;
    delays_.insert(*id);
  }

  void Record(uint64_t sessionId, const C2SPacket& request) {
    if (!recordRequests_) return;
    platform::MutexLock guard(&lock_);
    received_.push_back({sessionId, request});
  }

  // The open sessions that the packets for users and sessions go to.
  std::vector<std::pair<std::shared_ptr<Session>, C2SPacket>> RouteLocked(Outgoing& out)
      VELOTRIX_REQUIRES(lock_) {
    // Moves the packets out of `out` and pairs each with its open session. Packets for users who
    // are offline or sessions that are gone are left out. The shared pointers keep the targets
    // alive for the writes after the lock is released; toSender is not touched.
    std::vector<std::pair<std::shared_ptr<Session>, C2SPacket>> deliveries;
    for (auto& [userId, packet] : out.toUsers) {
      auto online = state_.online.find(userId);
      if (online == state_.online.end()) continue;
      auto target = sessions_.find(online->second);
      if (target != sessions_.end()) deliveries.emplace_back(target->second, std::move(packet));
    }
    for (auto& [sessionId, packet] : out.toSessions) {
      auto target = sessions_.find(sessionId);
      if (target != sessions_.end()) deliveries.emplace_back(target->second, std::move(packet));
    }
    return deliveries;
  }

  // Returns a copy because Session::Close calls OnClosed, which takes lock_ and erases from
  // sessions_. Closing while walking the map itself would deadlock or break the iteration.
  std::vector<std::shared_ptr<Session>> AllSessions() {
    platform::MutexLock guard(&lock_);
    std::vector<std::shared_ptr<Session>> all;
    for (const auto& [id, session] : sessions_) all.push_back(session);
    return all;
  }

  const FrameKey key_;
  std::function<void(const std::string&)> report_;  // set at construction, read by LoadFiles
  // Declared before the acceptor, the UDP socket and the sessions, so it is destroyed after them;
  // they need their context until then.
  asio::io_context io_;
  // Keeps run() from returning when no operation is pending. Stop resets it.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  tcp::acceptor acceptor_{io_};
  asio::ip::udp::socket nowhere_{io_};  // open only when the server keeps peers apart
  bool directLinks_ = true;
  uint32_t silenceLimitMs_ = 0;
  platform::TimerId silenceTimer_ = 0;  // 0: none
  std::thread thread_;
  uint16_t port_ = 0;
  bool recordRequests_ = false;  // ServerOptions::recordRequests; fixed at construction

  mutable platform::Mutex lock_;  // never held while writing to a socket
  ServerScript script_ VELOTRIX_GUARDED_BY(lock_);
  ServerState state_ VELOTRIX_GUARDED_BY(lock_);
  // Open connections by number.
  std::map<uint64_t, std::shared_ptr<Session>> sessions_ VELOTRIX_GUARDED_BY(lock_);
  std::map<uint64_t, SessionInfo> infos_ VELOTRIX_GUARDED_BY(lock_);  // the handlers' view of each
  std::set<platform::TimerId> delays_
      VELOTRIX_GUARDED_BY(lock_);  // replies waiting for their delay
  std::vector<ReceivedRequest> received_ VELOTRIX_GUARDED_BY(lock_);
  uint64_t lastSessionId_ VELOTRIX_GUARDED_BY(lock_) = 0;
  size_t keepAlives_ VELOTRIX_GUARDED_BY(lock_) = 0;
  size_t openings_ VELOTRIX_GUARDED_BY(lock_) = 0;
  size_t connections_ VELOTRIX_GUARDED_BY(lock_) = 0;
  bool stopped_ VELOTRIX_GUARDED_BY(lock_) = false;
};

// Any failure comes back as a status, and the half-built Impl is destroyed on the way out. The
// stored files are loaded before the port is opened, so the first client finds them.
Result<std::unique_ptr<VelotrixServer>> VelotrixServer::Start(ServerOptions options) {
  Result<FrameKey> key = FrameKey::FromText(options.frameKey);
  if (!key) return Result<std::unique_ptr<VelotrixServer>>(key.status());
  // Port and address are copied here because `options` is moved from just below.
  const uint16_t port = options.port;
  const std::string address = options.address;
  auto impl = std::make_unique<Impl>(std::move(options), *key);
  if (Status status = impl->LoadFiles(); !status) {
    return Result<std::unique_ptr<VelotrixServer>>(status);
  }
  if (Status status = impl->Listen(address, port); !status) {
    return Result<std::unique_ptr<VelotrixServer>>(status);
  }
  return std::unique_ptr<VelotrixServer>(new VelotrixServer(std::move(impl)));
}

VelotrixServer::VelotrixServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Does nothing more if Stop was already called.
VelotrixServer::~VelotrixServer() { impl_->Stop(); }

uint16_t VelotrixServer::Port() const { return impl_->Port(); }
void VelotrixServer::Stop() { impl_->Stop(); }
void VelotrixServer::SetScript(ServerScript script) { impl_->SetScript(std::move(script)); }
void VelotrixServer::DropSessions() { impl_->DropSessions(); }
// The packet is encoded on the caller's thread; only the finished bytes are posted.
void VelotrixServer::SendToAll(const C2SPacket& packet) {
  std::string message = impl_->FrameOf(packet);
  if (!message.empty()) impl_->SendToAll(std::move(message));
}
// Adds the length in front but does not encode with the key, so a test can send bytes that are no
// valid frame.
void VelotrixServer::SendRawToAll(const std::string& bytes) {
  impl_->SendToAll(StreamMessage(bytes));
}
std::vector<ReceivedRequest> VelotrixServer::Received() const { return impl_->Received(); }
size_t VelotrixServer::KeepAlives() const { return impl_->KeepAlives(); }
size_t VelotrixServer::Openings() const { return impl_->Openings(); }
size_t VelotrixServer::Connections() const { return impl_->Connections(); }
size_t VelotrixServer::OpenSessions() const { return impl_->OpenSessions(); }
bool VelotrixServer::IsOnline(uint32_t userId) const { return impl_->IsOnline(userId); }
size_t VelotrixServer::KeptMessages(uint32_t userId) const { return impl_->KeptMessages(userId); }
size_t VelotrixServer::OfferedFiles(uint32_t userId) const { return impl_->OfferedFiles(userId); }

}  // namespace velotrix::server
