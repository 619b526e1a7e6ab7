// Sockyard over loopback: 100,000 messages of 1 KiB echoed through one TCP connection, beside the
// same echo over plain blocking sockets. Items per second is messages per second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "bench_main.h"
#include "sockyard/sockyard.h"

namespace {

constexpr int kMessages = 100000;
constexpr int kMessageLength = 1024;
// Messages in flight at most, so the queues hold a few MiB as a kernel buffer would.
constexpr int kWindow = 4096;
// A connection that stalls this long ends the run with an error instead of hanging it.
constexpr auto kStallLimit = std::chrono::seconds(30);

std::string ControlMessage(uint32_t code) {
  return {static_cast<char>(code >> 24),
          static_cast<char>(code >> 16),
          static_cast<char>(code >> 8),
          static_cast<char>(code),
          0,
          0,
          0,
          0};
}

// Counts echoes and lets the sender wait for room in the window.
class EchoCounter : public ITcpClientNotify {
 public:
  void OnConnect() override {}
  bool OnConnectReply(uint32_t, const char*, int) override {
    std::lock_guard<std::mutex> lock(lock_);
    isReady_ = true;
    changed_.notify_all();
    return true;
  }
  bool OnReceive(const char*, int) override {
    std::lock_guard<std::mutex> lock(lock_);
    ++received_;
    changed_.notify_all();
    return true;
  }
  // Each wait is false when nothing moved for kStallLimit.
  bool WaitReady() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kStallLimit, [this] { return isReady_; });
  }
  // Waits until fewer than `window` of `sent` messages are unanswered.
  bool WaitForRoom(int64_t sent, int window) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kStallLimit, [&] { return sent - received_ < window; });
  }
  bool WaitForAll(int64_t total) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kStallLimit, [&] { return received_ >= total; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool isReady_ = false;
  int64_t received_ = 0;
};

// Takes the one session, answers its opening and echoes every message.
class EchoServer : public ITcpServerNotify, public ITcpSessionNotify {
 public:
  bool OnReceive(ITcpSession* session, uint32_t code, const char*, int) override {
    session_ = session;
    session->SetNotify(this);
    const std::string reply = ControlMessage(code + 1);
    session->Send(reply.data(), static_cast<int>(reply.size()), true);
    return true;
  }
  bool OnReceive(const char* data, int length) override {
    session_.load()->Send(data, length, false);
    return true;
  }
  std::atomic<ITcpSession*> session_{nullptr};
};

class PortProbe : public IUdpClientNotify {
 public:
  void OnReceive(const char*, int, uint32_t, uint16_t) override {}
};

// A free port for the server: the port of a fresh UDP client, as the peer-to-peer hub finds one.
ITcpServer* CreateServerOnFreePort(ITcpServerNotify* notify, uint16_t* port) {
  PortProbe probe;
  for (int attempt = 0; attempt < 20; ++attempt) {
    IUdpClient* udp = CreateUdpClient(&probe, 0);
    if (udp == nullptr) return nullptr;
    *port = udp->GetLocalPort();
    udp->Release();
    if (ITcpServer* server = CreateTcpServer(notify, *port)) return server;
  }
  return nullptr;
}

void BM_SockyardEcho(benchmark::State& state) {
  EchoServer echo;
  uint16_t port = 0;
  ITcpServer* server = CreateServerOnFreePort(&echo, &port);
  if (server == nullptr) {
    state.SkipWithError("no server port");
    return;
  }
  EchoCounter counter;
  ITcpClient* client = CreateTcpClient(&counter, "127.0.0.1", port, 0, "", 0, "", "");
  auto release = [&] {
    if (client != nullptr) client->Release();
    if (ITcpSession* session = echo.session_.load()) session->Release();
    server->Release();
  };
  // Send works once the connection is up.
  const std::string opening = ControlMessage(1);
  const auto openLimit = std::chrono::steady_clock::now() + kStallLimit;
  while (client == nullptr ||
         !client->Send(opening.data(), static_cast<int>(opening.size()), true)) {
    if (client == nullptr || client->IsClosed() || std::chrono::steady_clock::now() > openLimit) {
      state.SkipWithError("no connection");
      release();
      return;
    }
    std::this_thread::yield();
  }
  if (!counter.WaitReady()) {
    state.SkipWithError("the opening was not answered");
    release();
    return;
  }

  const std::string message(kMessageLength, 'x');
  int64_t sent = 0;
  for (auto _ : state) {
    bool flowing = true;
    for (int i = 0; i < kMessages && flowing; ++i) {
      flowing =
          counter.WaitForRoom(sent, kWindow) && client->Send(message.data(), kMessageLength, false);
      ++sent;
    }
    if (!flowing || !counter.WaitForAll(sent)) {
      state.SkipWithError("the echo stalled or the connection closed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.SetBytesProcessed(state.iterations() * kMessages * int64_t{kMessageLength});
  release();
}
BENCHMARK(BM_SockyardEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::recv(fd, data, length, 0);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The same messages with the same 4-byte length prefix over blocking sockets: one thread writes,
// one echoes, one reads the echoes back.
void BM_BlockingSocketEcho(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(at);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  int served = -1;
  if (listener >= 0 && client >= 0 &&
      ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0 &&
      ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) == 0 &&
      ::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0) {
    served = ::accept(listener, nullptr, nullptr);
  }
  if (served < 0) {
    state.SkipWithError("no loopback connection");
    if (client >= 0) ::close(client);
    if (listener >= 0) ::close(listener);
    return;
  }
  const int noDelay = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
  ::setsockopt(served, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
  // A stalled read or write ends the run instead of hanging it.
  const timeval stallLimit{static_cast<time_t>(kStallLimit.count()), 0};
  for (int fd : {client, served}) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stallLimit, sizeof(stallLimit));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stallLimit, sizeof(stallLimit));
  }

  std::thread echoer([served] {
    std::string frame(4 + kMessageLength, '\0');
    for (;;) {
      if (!ReadAll(served, frame.data(), 4)) return;
      const uint32_t length = ntohl(*reinterpret_cast<const uint32_t*>(frame.data()));
      if (length > kMessageLength || !ReadAll(served, frame.data() + 4, length)) return;
      if (!WriteAll(served, frame.data(), 4 + length)) return;
    }
  });

  std::string frame(4 + kMessageLength, 'x');
  const uint32_t prefix = htonl(kMessageLength);
  memcpy(frame.data(), &prefix, 4);
  for (auto _ : state) {
    std::atomic<bool> readAll{true};
    std::thread reader([client, &readAll] {
      std::string echoed(4 + kMessageLength, '\0');
      for (int i = 0; i < kMessages && readAll; ++i) {
        readAll = ReadAll(client, echoed.data(), echoed.size());
      }
    });
    bool wroteAll = true;
    for (int i = 0; i < kMessages && wroteAll; ++i) {
      wroteAll = WriteAll(client, frame.data(), frame.size());
    }
    reader.join();
    if (!wroteAll || !readAll) {
      state.SkipWithError("the echo stalled or the connection closed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.SetBytesProcessed(state.iterations() * kMessages * int64_t{kMessageLength});
  ::shutdown(client, SHUT_RDWR);
  echoer.join();
  ::close(client);
  ::close(served);
  ::close(listener);
}
BENCHMARK(BM_BlockingSocketEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
