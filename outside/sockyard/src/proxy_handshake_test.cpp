/*
 * Plays the proxy's side of each negotiation in memory: a test creates a handshake, compares the
 * bytes it wants to send and feeds it literal answers. Tables of cases cover refusals and odd
 * answers, and each case gets a fresh handshake because a finished one ignores further input.
 * Separate tests follow the dialogue in order, taking output before feeding the next answer. The
 * Base64 encoder behind HTTP authentication is tested on its own.
 */
#include "proxy_handshake.h"

#include <gtest/gtest.h>

#include <string>

#include "sockyard/sockyard.h"

namespace sockyard::detail {
namespace {

using State = ProxyHandshake::State;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure the
// message is logged and the caller gets null.
std::unique_ptr<ProxyHandshake> Make(int type, const std::string& host, uint16_t port,
                                     const std::string& user = "",
                                     const std::string& password = "") {
  std::string error;
  auto handshake = ProxyHandshake::Create({type, host, port, user, password}, &error);
  EXPECT_TRUE(handshake != nullptr) << error;
  return handshake;
}

State FeedText(ProxyHandshake* handshake, const std::string& bytes) {
  return handshake->Feed(bytes.data(), bytes.size());
}

// Takes ints so that values such as 0xBB can be listed without a narrowing error, and keeps zero
// bytes, which a plain string literal would end at.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The host and password of 256 bytes are one above what a length byte can hold. Texts with a NUL
// are built with an explicit size, or the NUL and what follows it would be lost before reaching
// Create.
TEST(ProxyHandshake, CreateRefusesWhatTheProtocolCannotCarry) {
  const struct {
    const char* name;
    ProxyRequest request;
  } cases[] = {
      {"type 0 is no proxy", {kProxyNone, "h", 1, "", ""}},
      {"type 4", {4, "h", 1, "", ""}},
      {"type -1", {-1, "h", 1, "", ""}},
      {"empty host", {kProxySocks5, "", 1, "", ""}},
      {"HTTP host with a line break", {kProxyHttp, "h\r\nX-Evil: 1", 1, "", ""}},
      {"HTTP host with a space", {kProxyHttp, "h 1", 1, "", ""}},
      {"HTTP host with a colon", {kProxyHttp, "h:2", 1, "", ""}},
      {"SOCKS4a host with a NUL", {kProxySocks4a, std::string("h\0x", 3), 1, "", ""}},
      {"SOCKS4a user with a NUL", {kProxySocks4a, "h", 1, std::string("u\0", 2), ""}},
      {"SOCKS5 host of 256 bytes", {kProxySocks5, std::string(256, 'h'), 1, "", ""}},
      {"SOCKS5 password of 256 bytes", {kProxySocks5, "h", 1, "u", std::string(256, 'p')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(nullptr, ProxyHandshake::Create(c.request, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ProxyHandshake, HttpConnectAsksForTheTunnelWithBasicAuthenticationWhenAUserIsSet) {
  EXPECT_EQ("CONNECT 10.0.0.1:8000 HTTP/1.1\r\nHost: 10.0.0.1:8000\r\n\r\n",
            Make(kProxyHttp, "10.0.0.1", 8000)->TakeOutput());
  EXPECT_EQ(
      "CONNECT srv.example:443 HTTP/1.1\r\nHost: srv.example:443\r\n"
      "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n",
      Make(kProxyHttp, "srv.example", 443, "alice", "s3cret")->TakeOutput());
}

// "2000" fails because a fourth character follows the three status digits. The last case has a
// complete status line but no blank line, so the handshake keeps waiting.
TEST(ProxyHandshake, HttpConnectAnswers) {
  // Zero bytes behind the header block must come back unchanged as leftover, which shows that the
  // far end's data is handled by length and not as text.
  const std::string opening = std::string(8, '\0');
  const struct {
    std::string answer;
    State state;
    std::string leftover;
  } cases[] = {
      {"HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n", State::kDone, ""},
      {"HTTP/1.1 200 OK\r\n\r\n" + opening, State::kDone, opening},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", State::kFailed, ""},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", State::kFailed, ""},
      {"HTTP/1.1 2000 Odd\r\n\r\n", State::kFailed, ""},
      {"SSH-2.0-OpenSSH\r\n\r\n", State::kFailed, ""},
      {"HTTP/1.1 200 OK\r\n", State::kNeedMore, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto handshake = Make(kProxyHttp, "h", 1);
    handshake->TakeOutput();
    EXPECT_EQ(c.state, FeedText(handshake.get(), c.answer));
    EXPECT_EQ(c.leftover, handshake->TakeLeftover());
  }
}

TEST(ProxyHandshake, HttpAnswerFedByteByByteOpensTheTunnel) {
  auto handshake = Make(kProxyHttp, "h", 1);
  const std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
  // Stops one byte short: the final "\n" completes the blank line and is fed separately below.
  for (size_t i = 0; i + 1 < answer.size(); ++i) {
    ASSERT_EQ(State::kNeedMore, handshake->Feed(&answer[i], 1)) << i;
  }
  EXPECT_EQ(State::kDone, handshake->Feed(&answer.back(), 1));
}

TEST(ProxyHandshake, HttpAnswerWithoutEndWithinTheCapFails) {
  auto handshake = Make(kProxyHttp, "h", 1);
  // The status line is good but no blank line follows. At 17 + 3 + 16384 bytes the text is over
  // the cap, so the handshake gives up instead of waiting.
  const std::string flood = "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxProxyReplyLength, 'a');
  EXPECT_EQ(State::kFailed, FeedText(handshake.get(), flood));
}

TEST(ProxyHandshake, Socks4aSendsNamesForTheProxyToResolveAndDottedAddressesAsSocks4) {
  EXPECT_EQ(Bytes({4, 1, 0x1F, 0x90, 0, 0, 0, 1}) + "bob" + Bytes({0}) + "srv.example" + Bytes({0}),
            Make(kProxySocks4a, "srv.example", 8080, "bob")->TakeOutput());
  // A dotted target fills the address field and no name is added; the last 0 is the terminator of
  // the empty user.
  EXPECT_EQ(Bytes({4, 1, 0, 80, 192, 168, 1, 2, 0}),
            Make(kProxySocks4a, "192.168.1.2", 80)->TakeOutput());
}

// Status 90 grants the request. The answer starting with 5 fails on its version despite that
// status, and the one of seven bytes is one short of complete.
TEST(ProxyHandshake, Socks4Answers) {
  const struct {
    std::string answer;
    State state;
  } cases[] = {
      {Bytes({0, 90, 0, 0, 0, 0, 0, 0}) + "xyz", State::kDone},
      {Bytes({0, 91, 0, 0, 0, 0, 0, 0}), State::kFailed},
      {Bytes({0, 92, 0, 0, 0, 0, 0, 0}), State::kFailed},
      {Bytes({5, 90, 0, 0, 0, 0, 0, 0}), State::kFailed},
      {Bytes({0, 90, 0, 0, 0, 0, 0}), State::kNeedMore},
  };
  for (const auto& c : cases) {
    // Traces the size because the answers are binary.
    SCOPED_TRACE(c.answer.size());
    auto handshake = Make(kProxySocks4a, "h", 1);
    EXPECT_EQ(c.state, FeedText(handshake.get(), c.answer));
    if (c.state == State::kDone) {
      EXPECT_EQ("xyz", handshake->TakeLeftover());
    }
  }
}

// Each TakeOutput checks the request triggered by the answer just fed: the method offer, then the
// login with its two length bytes, then CONNECT with the name's length 11 and port 0x01BB, which
// is 443.
TEST(ProxyHandshake, Socks5WithUserWalksMethodLoginAndConnect) {
  auto handshake = Make(kProxySocks5, "srv.example", 443, "bob", "pw");
  EXPECT_EQ(Bytes({5, 2, 0, 2}), handshake->TakeOutput());
  EXPECT_EQ(State::kNeedMore, FeedText(handshake.get(), Bytes({5, 2})));
  EXPECT_EQ(Bytes({1, 3}) + "bob" + Bytes({2}) + "pw", handshake->TakeOutput());
  EXPECT_EQ(State::kNeedMore, FeedText(handshake.get(), Bytes({1, 0})));
  EXPECT_EQ(Bytes({5, 1, 0, 3, 11}) + "srv.example" + Bytes({1, 0xBB}), handshake->TakeOutput());
  // The answer names the bound address as a host name; the tunnel's first bytes follow.
  EXPECT_EQ(State::kNeedMore, FeedText(handshake.get(), Bytes({5, 0, 0, 3, 4}) + "ab"));
  // The bound name has four bytes, so the reply is 4 + 5 + 2 = 11 bytes long. Seven arrived
  // before; "cd" and the port complete it, and the rest is tunnel data.
  EXPECT_EQ(State::kDone, FeedText(handshake.get(), "cd" + Bytes({0, 80}) + "tunnel"));
  EXPECT_EQ("tunnel", handshake->TakeLeftover());
}

TEST(ProxyHandshake, Socks5WithoutUserOffersNoAuthenticationAndSendsDottedTargets) {
  auto handshake = Make(kProxySocks5, "10.1.2.3", 7000);
  EXPECT_EQ(Bytes({5, 1, 0}), handshake->TakeOutput());
  EXPECT_EQ(State::kNeedMore, FeedText(handshake.get(), Bytes({5, 0})));
  // Address type 1 is followed by four raw bytes without a length; 0x1B58 is 7000.
  EXPECT_EQ(Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0x1B, 0x58}), handshake->TakeOutput());
  EXPECT_EQ(State::kDone, FeedText(handshake.get(), Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0})));
}

// Several answers hold two replies in one Feed, so Step has to go on to the next phase without new
// input. For "connection refused", 5 0 accepts the method and 5 5 is already enough to fail. For
// the unknown type, the reply left after the method choice is 5 0 0 9 0, with type 9 at offset 3.
TEST(ProxyHandshake, Socks5RefusalsFail) {
  const struct {
    const char* name;
    std::string user;
    std::string answer;
  } cases[] = {
      {"no acceptable method", "", Bytes({5, 0xFF})},
      {"password asked without a user", "", Bytes({5, 2})},
      {"wrong credentials", "bob", Bytes({5, 2, 1, 1})},
      {"connection refused", "", Bytes({5, 0, 5, 5})},
      {"unknown address type", "", Bytes({5, 0, 5, 0, 0, 9, 0})},
      {"not SOCKS5", "", Bytes({4, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The password is passed in each case, yet with an empty user it is not offered, so a proxy
    // that picks method 2 fails the handshake.
    auto handshake = Make(kProxySocks5, "h", 1, c.user, "pw");
    EXPECT_EQ(State::kFailed, FeedText(handshake.get(), c.answer));
    EXPECT_FALSE(handshake->error().empty());
  }
}

// Input lengths from 0 to 4 cover each remainder modulo three, with two, one or no padding
// characters. The bytes FF FE split into the values 63, 63 and 56, which reach the last character
// of the alphabet.
TEST(ProxyHandshake, Base64) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"alice:s3cret", "YWxpY2U6czNjcmV0"},
               {"\xff\xfe", "//4="}};
  for (const auto& c : cases) EXPECT_EQ(c.out, EncodeBase64(c.in)) << c.in;
}

}  // namespace
}  // namespace sockyard::detail
