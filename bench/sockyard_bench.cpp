// Sockyard over loopback: 100,000 messages of 1 KiB echoed through one TCP connection, beside the
// same echo over plain blocking sockets. Items per second is messages per second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "sockyard/sockyard.h"

namespace {

constexpr int kMessages = 100000;
constexpr int kMessageLength = 1024;
// Messages in flight at most, so the queues hold a few MiB as a kernel buffer would.
constexpr int kWindow = 4096;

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
  void WaitReady() {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return isReady_; });
  }
  // Waits until fewer than `window` of `sent` messages are unanswered.
  void WaitForRoom(int64_t sent, int window) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return sent - received_ < window; });
  }
  void WaitForAll(int64_t total) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return received_ >= total; });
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

void BM_SockyardEcho(benchmark::State& state) {
  EchoServer echo;
  PortProbe probe;
  ITcpServer* server = nullptr;
  uint16_t port = 0;
  while (server == nullptr) {
    IUdpClient* udp = CreateUdpClient(&probe, 0);
    port = udp->GetLocalPort();
    udp->Release();
    server = CreateTcpServer(&echo, port);
  }
  EchoCounter counter;
  ITcpClient* client = CreateTcpClient(&counter, "127.0.0.1", port, 0, "", 0, "", "");
  // Send works once the connection is up.
  const std::string opening = ControlMessage(1);
  while (!client->Send(opening.data(), static_cast<int>(opening.size()), true)) {
    if (client->IsClosed()) {
      state.SkipWithError("no connection");
      client->Release();
      server->Release();
      return;
    }
    std::this_thread::yield();
  }
  counter.WaitReady();

  const std::string message(kMessageLength, 'x');
  int64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      counter.WaitForRoom(sent, kWindow);
      client->Send(message.data(), kMessageLength, false);
      ++sent;
    }
    counter.WaitForAll(sent);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.SetBytesProcessed(state.iterations() * kMessages * int64_t{kMessageLength});
  client->Release();
  echo.session_.load()->Release();
  server->Release();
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
  ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at));
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof(at));
  const int served = ::accept(listener, nullptr, nullptr);
  const int noDelay = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
  ::setsockopt(served, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));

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
    std::thread reader([client] {
      std::string echoed(4 + kMessageLength, '\0');
      for (int i = 0; i < kMessages; ++i) ReadAll(client, echoed.data(), echoed.size());
    });
    for (int i = 0; i < kMessages; ++i) WriteAll(client, frame.data(), frame.size());
    reader.join();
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

BENCHMARK_MAIN();
