/*
 * Gives the socket tests their message builders, recording callbacks, an echo server and plain
 * blocking sockets that act as a peer independent of the library. The recorder and the echo server
 * each guard their records with one lock and hand out copies, so a test thread can poll them while
 * callbacks arrive. RunProxyAttempt joins these parts: it opens a client to an echo server through
 * a proxy, then checks either a full round trip or a clean refusal. The raw sockets limit how long
 * a receive or accept may wait, so a silent peer ends in a failed result and not a hang.
 */
#include "sockyard/testing/test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace sockyard::testing {
namespace {

// The limit holds for each single receive or accept wait, not for a whole ReadExactly, which
// starts it anew with every piece that arrives.
constexpr int kRawTimeoutMs = 5000;

// CreateUdpClient refuses a null notify, so the port search needs this one even though it ignores
// what arrives.
class PortProbe : public IUdpClientNotify {
 public:
  void OnReceive(const char*, int, uint32_t, uint16_t) override {}
};

}  // namespace

// Highest byte first: 0x01020304 gives the bytes 1, 2, 3, 4. The list form keeps zero bytes, so
// the result is four bytes long for any value.
std::string U32BE(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The code, then the length of the body alone, then the body. With code 0 and an empty body this
// is eight zero bytes.
std::string ControlMessage(uint32_t code, const std::string& body) {
  return U32BE(code) + U32BE(static_cast<uint32_t>(body.size())) + body;
}

// The length does not count its own four bytes: "abc" becomes 0, 0, 0, 3 and then the three
// letters.
std::string Framed(const std::string& bytes) {
  return U32BE(static_cast<uint32_t>(bytes.size())) + bytes;
}

void ClientRecorder::SetOnMessage(std::function<bool(const std::string&)> onMessage) {
  velotrix::platform::MutexLock lock(&lock_);
  onMessage_ = std::move(onMessage);
}

void ClientRecorder::SetOnConnect(std::function<void()> onConnect) {
  velotrix::platform::MutexLock lock(&lock_);
  onConnect_ = std::move(onConnect);
}

void ClientRecorder::OnConnect() {
  std::function<void()> onConnect;
  {
    velotrix::platform::MutexLock lock(&lock_);
    ++connects_;
    // Copied so that it runs with the lock free. The hook of RunProxyAttempt waits for another
    // thread, and a test must be able to call connects() meanwhile.
    onConnect = onConnect_;
  }
  if (onConnect) onConnect();
}

bool ClientRecorder::OnConnectReply(uint32_t code, const char* body, int length) {
  velotrix::platform::MutexLock lock(&lock_);
  // The reply is recorded whatever replyResult says, so a test that refuses it can still inspect
  // it.
  replies_.emplace_back(code, std::string(body, static_cast<size_t>(length)));
  return replyResult;
}

bool ClientRecorder::OnReceive(const char* data, int length) {
  std::string message(data, static_cast<size_t>(length));
  std::function<bool(const std::string&)> onMessage;
  {
    velotrix::platform::MutexLock lock(&lock_);
    // Recorded before the hook runs, so a hook that asks for messageCount() finds its own message
    // included. Without a hook the answer is true.
    messages_.push_back(message);
    onMessage = onMessage_;
  }
  return onMessage ? onMessage(message) : true;
}

int ClientRecorder::connects() {
  velotrix::platform::MutexLock lock(&lock_);
  return connects_;
}

std::vector<std::pair<uint32_t, std::string>> ClientRecorder::replies() {
  velotrix::platform::MutexLock lock(&lock_);
  return replies_;
}

std::vector<std::string> ClientRecorder::messages() {
  velotrix::platform::MutexLock lock(&lock_);
  return messages_;
}

void ClientRecorder::OnReceiveEnd() {
  velotrix::platform::MutexLock lock(&lock_);
  // Stores the running total, not the size of one read: reads that bring 3 and then 2 messages
  // leave 3 and 5.
  readEnds_.push_back(messages_.size());
}

std::vector<size_t> ClientRecorder::readEnds() {
  velotrix::platform::MutexLock lock(&lock_);
  return readEnds_;
}

size_t ClientRecorder::messageCount() {
  velotrix::platform::MutexLock lock(&lock_);
  return messages_.size();
}

bool ClientRecorder::WaitForConnect() {
  return WaitUntil([this] { return connects() > 0; });
}

bool ClientRecorder::WaitForReply() {
  return WaitUntil([this] { return !replies().empty(); });
}

bool ClientRecorder::WaitForMessages(size_t count) {
  return WaitUntil([this, count] { return messageCount() >= count; });
}

// Lets the system pick a number through a UDP client, then tries the TCP server on it. UDP and TCP
// ports are separate, so a number free for one may be taken for the other; hence up to 20
// attempts. The port is written only on success, and null comes back if no UDP client can be made
// or all attempts fail.
ITcpServer* CreateServerOnFreePort(ITcpServerNotify* notify, uint16_t* port) {
  PortProbe probe;
  for (int attempt = 0; attempt < 20; ++attempt) {
    IUdpClient* udp = CreateUdpClient(&probe, 0);
    if (udp == nullptr) return nullptr;
    const uint16_t candidate = udp->GetLocalPort();
    ITcpServer* server = CreateTcpServer(notify, candidate);
    udp->Release();
    if (server != nullptr) {
      *port = candidate;
      return server;
    }
  }
  return nullptr;
}

EchoServer::EchoServer() { server_ = CreateServerOnFreePort(this, &port_); }

EchoServer::~EchoServer() {
  std::vector<ITcpSession*> sessions;
  {
    velotrix::platform::MutexLock lock(&lock_);
    // The list is taken out under the lock but released without it, so a callback that needs lock_
    // at that moment can still finish.
    sessions.swap(sessions_);
  }
  for (ITcpSession* session : sessions) session->Release();
  if (server_ != nullptr) server_->Release();
}

void EchoServer::ReleaseServerFirst() {
  {
    velotrix::platform::MutexLock lock(&lock_);
    // The sessions are forgotten without being released, so neither the destructor nor LastSession
    // can use their pointers once the server is gone. Clearing server_ below likewise keeps the
    // destructor from releasing it again.
    sessions_.clear();
    last_ = nullptr;
  }
  server_->Release();
  server_ = nullptr;
}

bool EchoServer::OnReceive(ITcpSession* session, uint32_t code, const char* body, int length) {
  const std::string text(body, static_cast<size_t>(length));
  velotrix::platform::MutexLock lock(&lock_);
  // Openings are recorded before the decision, so refused ones appear too. A refused session is
  // not kept, so the destructor does not release it.
  openings_.emplace_back(code, text);
  if (!acceptSessions) return false;
  sessions_.push_back(session);
  last_ = session;
  // Set before the reply goes out, because the peer may send data as soon as it has the reply, and
  // that data must come to the other OnReceive.
  session->SetNotify(this);
  // The reply carries the next code and the same body: an opening with code 0 is answered with 1,
  // which RunProxyAttempt checks.
  const std::string reply = ControlMessage(code + 1, text);
  session->Send(reply.data(), static_cast<int>(reply.size()), true);
  return true;
}

bool EchoServer::OnReceive(const char* data, int length) {
  velotrix::platform::MutexLock lock(&lock_);
  received_.emplace_back(data, static_cast<size_t>(length));
  // All sessions share this notify; the echo goes to the newest, which is the only one in the
  // tests that echo.
  if (echo && last_ != nullptr) last_->Send(data, length, false);
  return true;
}

std::vector<std::pair<uint32_t, std::string>> EchoServer::openings() {
  velotrix::platform::MutexLock lock(&lock_);
  return openings_;
}

std::vector<std::string> EchoServer::received() {
  velotrix::platform::MutexLock lock(&lock_);
  return received_;
}

ITcpSession* EchoServer::LastSession() {
  velotrix::platform::MutexLock lock(&lock_);
  return last_;
}

void RunProxyAttempt(const ProxyAttempt& attempt, int proxyType, uint16_t proxyPort,
                     EchoServer* server) {
  SCOPED_TRACE(attempt.name);
  ClientRecorder recorder;
  // Atomic because OnConnect can run on another thread before CreateTcpClient has returned and the
  // pointer is stored. The hook waits for the pointer before it sends the opening.
  std::atomic<ITcpClient*> client{nullptr};
  recorder.SetOnConnect([&client] {
    WaitUntil([&client] { return client.load() != nullptr; });
    const std::string opening = ControlMessage(0, "");
    client.load()->Send(opening.data(), static_cast<int>(opening.size()), true);
  });
  client = CreateTcpClient(&recorder, attempt.host, server->port(), proxyType, "127.0.0.1",
                           proxyPort, attempt.user, attempt.password);
  ASSERT_NE(nullptr, client.load());
  if (attempt.connects) {
    ASSERT_TRUE(recorder.WaitForReply());
    EXPECT_EQ(1u, recorder.replies()[0].first);
    const std::string message = "through the proxy";
    ASSERT_TRUE(client.load()->Send(message.data(), static_cast<int>(message.size()), false));
    ASSERT_TRUE(recorder.WaitForMessages(1));
    EXPECT_EQ(message, recorder.messages()[0]);
    if (attempt.host == "127.0.0.1") {
      EXPECT_EQ(kLoopback, client.load()->GetRemoteIp());
    }
  } else {
    // A refused attempt must end closed and without any OnConnect; a connect reported before the
    // failure would also fail the test.
    EXPECT_TRUE(WaitUntil([&client] { return client.load()->IsClosed(); }));
    EXPECT_EQ(0, recorder.connects());
  }
  client.load()->Release();
}

RawSocket::~RawSocket() { Close(); }

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
  // Without this check, assigning a socket to itself would close the descriptor it is meant to
  // keep. The source is set to -1 so that only one object closes the number.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void RawSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

static void SetReceiveTimeout(int fd) {
  // Splits milliseconds into seconds and microseconds: 5000 gives 5 and 0, and 1500 would give 1
  // and 500000.
  timeval timeout{kRawTimeoutMs / 1000, (kRawTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

RawSocket RawSocket::Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return RawSocket();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(kLoopback);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return RawSocket();
  }
  SetReceiveTimeout(fd);
  return RawSocket(fd);
}

bool RawSocket::WriteAll(const std::string& bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from the offset. MSG_NOSIGNAL
    // turns a closed peer into an error and a false result, where SIGPIPE would end the test
    // process.
    const ssize_t n = ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += static_cast<size_t>(n);
  }
  return true;
}

std::string RawSocket::ReadExactly(size_t length) {
  std::string out(length, '\0');
  size_t offset = 0;
  while (offset < length) {
    const ssize_t n = ::recv(fd_, out.data() + offset, length - offset, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    offset += static_cast<size_t>(n);
  }
  // Cuts off the zeros that were not overwritten. If 8 bytes were asked for and the peer closed
  // after 5, the result has 5, so callers see a close, error or time-out as a short string.
  out.resize(offset);
  return out;
}

bool RawSocket::WaitForClose() {
  char sink[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, sink, sizeof(sink), 0);
    // Data still on its way is thrown away until the peer's orderly close, which recv reports as
    // 0; a reset counts as closed too.
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == ECONNRESET;  // a time-out means the peer is still there
    }
  }
}

RawListener::RawListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // The port stays 0, so bind picks a free one, and getsockname then writes the real number into
  // the same struct.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(kLoopback);
  socklen_t size = sizeof(at);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) != 0 ||
      ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(at.sin_port);
}

RawListener::~RawListener() {
  if (fd_ >= 0) ::close(fd_);
}

RawSocket RawListener::Accept() {
  pollfd ready{fd_, POLLIN, 0};
  // Accepting directly could block for good. Anything but 1 means a time-out or an error. If the
  // constructor failed, poll ignores the negative descriptor and the call gives up after the full
  // time limit.
  if (::poll(&ready, 1, kRawTimeoutMs) != 1) return RawSocket();
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return RawSocket();
  SetReceiveTimeout(fd);
  return RawSocket(fd);
}

}  // namespace sockyard::testing
