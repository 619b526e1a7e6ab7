// The TCP client through a SOCKS4a relay of the test's own on loopback.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "sockyard/sockyard.h"
#include "sockyard/testing/test_support.h"

namespace sockyard::testing {
namespace {

// A one-connection-at-a-time SOCKS4a relay: reads the request, connects to 127.0.0.1 at the
// requested port (whatever name was asked for, which it records), then copies bytes both ways.
class Socks4aRelay {
 public:
  // The thread starts in the constructor body, not the initializer list, because Serve uses lock_,
  // host_ and user_, which are declared after thread_ and would not be built yet.
  explicit Socks4aRelay(bool refuse) : refuse_(refuse) {
    thread_ = std::thread([this] { Serve(); });
  }
  // Joining here keeps the members alive until Serve has returned. The loops look at stop_ after
  // each 20 ms poll, so an idle relay ends soon.
  ~Socks4aRelay() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  std::string requestedHost() {
    std::lock_guard<std::mutex> lock(lock_);
    return host_;
  }
  std::string requestedUser() {
    std::lock_guard<std::mutex> lock(lock_);
    return user_;
  }

 private:
  // Ends at the terminating NUL, which is not part of the result, or when a read yields nothing,
  // so a closed connection cannot loop forever.
  static std::string ReadToNul(RawSocket* socket) {
    std::string text;
    for (;;) {
      const std::string byte = socket->ReadExactly(1);
      if (byte.empty() || byte[0] == '\0') return text;
      text += byte;
    }
  }

  void Serve() {
    while (!stop_) {
      pollfd ready{listener_.fd(), POLLIN, 0};
      if (::poll(&ready, 1, 20) != 1) continue;
      RawSocket client = listener_.Accept();
      const std::string header = client.ReadExactly(8);
      if (header.size() != 8 || header[0] != 4 || header[1] != 1) continue;
      // The port is big-endian: bytes 0x1F 0x90 give 0x1F90, which is 8080. Without the uint8_t
      // casts a signed char 0x90 would set the high bits too.
      const uint16_t port = static_cast<uint16_t>((static_cast<uint8_t>(header[2]) << 8) |
                                                  static_cast<uint8_t>(header[3]));
      const std::string user = ReadToNul(&client);
      const bool named = header[4] == 0 && header[5] == 0 && header[6] == 0 && header[7] != 0;
      const std::string host = named ? ReadToNul(&client) : "";
      {
        std::lock_guard<std::mutex> lock(lock_);
        host_ = host;
        user_ = user;
      }
      if (refuse_) {
        // The explicit length is needed because the reply starts with a NUL, at which a plain
        // literal would end. 0x5B refuses the request, 0x5A below grants it.
        client.WriteAll(std::string("\0\x5B\0\0\0\0\0\0", 8));
        continue;
      }
      RawSocket target = RawSocket::Connect(port);
      client.WriteAll(std::string("\0\x5A\0\0\0\0\0\0", 8));
      Relay(&client, &target);
    }
  }

  void Relay(RawSocket* a, RawSocket* b) {
    char buffer[65536];
    while (!stop_) {
      pollfd fds[2] = {{a->fd(), POLLIN, 0}, {b->fd(), POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        // Hang-ups and errors set revents as well; recv then reports them through n, which ends
        // the tunnel in both directions.
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return;
        if (!(i == 0 ? b : a)->WriteAll(std::string(buffer, static_cast<size_t>(n)))) return;
      }
    }
  }

  const bool refuse_;
  RawListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::string host_;
  std::string user_;
};

TEST(Socks4aProxy, HostNamesGoToTheProxyAndTheTunnelCarriesTheStream) {
  EchoServer server;
  ASSERT_TRUE(server.ok());
  // Declared after the server, so it is destroyed first and its thread is joined while the server
  // still exists.
  Socks4aRelay relay(/*refuse=*/false);
  RunProxyAttempt({"host name", "echo.test", "carol", "", true}, kProxySocks4a, relay.port(),
                  &server);
  EXPECT_EQ("echo.test", relay.requestedHost());
  EXPECT_EQ("carol", relay.requestedUser());
}

TEST(Socks4aProxy, RefusalClosesTheClient) {
  EchoServer server;
  ASSERT_TRUE(server.ok());
  Socks4aRelay relay(/*refuse=*/true);
  RunProxyAttempt({"refused", "127.0.0.1", "", "", false}, kProxySocks4a, relay.port(), &server);
  EXPECT_EQ("", relay.requestedHost());  // a dotted target travels as plain SOCKS4
}

}  // namespace
}  // namespace sockyard::testing
