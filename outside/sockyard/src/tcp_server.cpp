#include "tcp_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "close_on_exec.h"

namespace sockyard::detail {
namespace {

// After an accept error (out of descriptors, say) the next try waits this long instead of spinning.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

}  // namespace

TcpSession::TcpSession(TcpServer* server, asio::ip::tcp::socket socket)
    : StreamChannel(server->io()), server_(server) {
  asio::error_code error;  // a socket reset meanwhile has no far end: it tells 0
  const auto remote = socket.remote_endpoint(error);
  if (!error && remote.address().is_v4()) remoteIp_ = remote.address().to_v4().to_uint();
  socket_ = std::move(socket);
}

TcpSession::~TcpSession() = default;

void TcpSession::Start() {
  OpenSending();
  StartReading({});
}

void TcpSession::Shutdown() {
  gate_.Close();
  CloseStream();
}

bool TcpSession::CountCheck() {
  if (isOpened_) return false;
  return ++checkCount_ > kOpeningCheckLimit;
}

void TcpSession::Release() {
  gate_.Close();
  StopSending();
  // The posted close keeps the session alive once the table lets go of it.
  auto self = shared_from_this();
  server_->Forget(this);
  asio::post(server_->io(), [self] { self->CloseStream(); });
}

bool TcpSession::DeliverControl(uint32_t code, const char* body, int length) {
  isOpened_ = true;
  isHandedOut_ = server_->notify()->OnReceive(this, code, body, length);
  return isHandedOut_;
}

bool TcpSession::DeliverMessage(const char* data, int length) {
  ITcpSessionNotify* notify = notify_.load();
  if (notify == nullptr) return true;  // not claimed (yet): dropped, as the header says
  return notify->OnReceive(data, length);
}

void TcpSession::OnStreamClosed() {
  // A session the user holds stays in the table until its Release; any other is done with.
  if (!isHandedOut_) server_->Forget(this);
}

TcpServer::TcpServer(ITcpServerNotify* notify)
    : notify_(notify), acceptor_(loop_.io()), acceptRetryTimer_(loop_.io()) {}

TcpServer::~TcpServer() = default;

TcpServer* TcpServer::Create(ITcpServerNotify* notify, uint32_t address, uint16_t port) {
  if (notify == nullptr) return nullptr;
  TcpServer* server = nullptr;
  try {
    server = new TcpServer(notify);
    if (server->Listen(address, port)) {
      delete server;
      return nullptr;
    }
    server->loop_.Start([server] { server->OnLoopEnded(); });
  } catch (const std::exception&) {
    delete server;  // no memory or no thread; the loop never ran
    return nullptr;
  }
  asio::post(server->io(), [server] { server->Accept(); });
  return server;
}

asio::error_code TcpServer::Listen(uint32_t address, uint16_t port) {
  asio::error_code error;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(address), port);
  error = OpenCloseOnExec(acceptor_, endpoint.protocol());
  // Accept takes a connection only once it is there; one reset meanwhile must not block.
  if (!error) acceptor_.non_blocking(true, error);
  if (!error) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  return error;
}

void TcpServer::Accept() {
  // Readiness first, then accept4: asio's accept makes descriptors a started program inherits.
  acceptor_.async_wait(asio::socket_base::wait_read, [this](const asio::error_code& error) {
    if (!acceptor_.is_open()) return;
    if (error == asio::error::operation_aborted) return;
    int fd = -1;
    if (!error) {
      fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      // Reset before it was taken: wait for the next one.
      if (fd < 0 &&
          (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)) {
        Accept();
        return;
      }
    }
    asio::ip::tcp::socket socket(io());
    asio::error_code assigned;
    if (fd >= 0) {
      socket.assign(asio::ip::tcp::v4(), fd, assigned);
      if (assigned) ::close(fd);
    }
    if (error || fd < 0 || assigned) {
      acceptRetryTimer_.expires_after(kAcceptRetryDelay);
      acceptRetryTimer_.async_wait([this](const asio::error_code& timerError) {
        if (!timerError) Accept();
      });
      return;
    }
    asio::error_code ignored;  // as for the client: only a matter of latency
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto session = std::make_shared<TcpSession>(this, std::move(socket));
    {
      velotrix::platform::MutexLock lock(&sessionsLock_);
      sessions_.emplace(static_cast<ITcpSession*>(session.get()), session);
    }
    session->Start();
    Accept();
  });
}

void TcpServer::Release() {
  // From another thread this waits for a running session callback; none starts afterwards, also
  // when Release comes from inside one and the rest of its read is still to be decoded.
  for (const auto& session : Sessions()) session->CloseGate();
  if (!loop_.EndForRelease()) return;
  Teardown();
  delete this;
}

void TcpServer::OnLoopEnded() {
  if (!loop_.MaybeDetachForRelease()) return;
  Teardown();
  delete this;
}

void TcpServer::Teardown() {
  asio::error_code ignored;
  acceptor_.close(ignored);
  acceptRetryTimer_.cancel();
  std::vector<std::shared_ptr<TcpSession>> sessions;
  {
    velotrix::platform::MutexLock lock(&sessionsLock_);
    for (auto& entry : sessions_) sessions.push_back(std::move(entry.second));
    sessions_.clear();
  }
  for (const auto& session : sessions) session->Shutdown();
  loop_.Drain();
}

bool TcpServer::HasSession(ITcpSession* session) {
  velotrix::platform::MutexLock lock(&sessionsLock_);
  const auto it = sessions_.find(session);
  return it != sessions_.end() && !it->second->IsClosed();
}

void TcpServer::CheckSessions() {
  // On the loop thread, where the control message is decoded, so a session is never dropped while
  // it is being handed out.
  asio::post(loop_.io(), [this] { SweepSessions(); });
}

void TcpServer::SweepSessions() {
  for (const auto& session : Sessions()) {
    if (!session->CountCheck()) continue;
    Forget(session.get());
    session->Shutdown();
  }
}

void TcpServer::Forget(TcpSession* session) {
  velotrix::platform::MutexLock lock(&sessionsLock_);
  sessions_.erase(static_cast<ITcpSession*>(session));
}

std::vector<std::shared_ptr<TcpSession>> TcpServer::Sessions() {
  velotrix::platform::MutexLock lock(&sessionsLock_);
  std::vector<std::shared_ptr<TcpSession>> sessions;
  sessions.reserve(sessions_.size());
  for (const auto& entry : sessions_) sessions.push_back(entry.second);
  return sessions;
}

}  // namespace sockyard::detail

ITcpServer* CreateTcpServer(ITcpServerNotify* notify, uint16_t port) {
  return sockyard::detail::TcpServer::Create(notify, 0, port);
}

ITcpServer* CreateTcpServerOn(ITcpServerNotify* notify, uint32_t address, uint16_t port) {
  return sockyard::detail::TcpServer::Create(notify, address, port);
}
