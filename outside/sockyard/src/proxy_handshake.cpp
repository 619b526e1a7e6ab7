/*
 * Builds the requests that ask a proxy for a tunnel and decodes its answers. Create picks the
 * protocol, lets its CheckTexts refuse unusable texts and only then constructs the handshake,
 * whose constructor queues the first request in out_. Feed collects the answer in in_ and runs
 * Step, which asks for more bytes, queues a further request, or ends through Done or Fail. HTTP
 * and SOCKS4a need one request and one answer, while SOCKS5 goes through phases, so output has to
 * be taken again after a Feed that returns kNeedMore.
 */
#include "proxy_handshake.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

#include "sockyard/sockyard.h"

namespace sockyard::detail {
namespace {

// SOCKS5 carries host names, user names and passwords behind a one-byte length.
constexpr size_t kMaxSocksFieldLength = 255;

// Leaves out untouched when the text is not a dotted IPv4 address; Socks4aHandshake depends on
// that to keep its preset 0.0.0.1.
bool ParseDottedAddress(const std::string& text, unsigned char out[4]) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  memcpy(out, &address.s_addr, 4);  // s_addr is in network order already
  return true;
}

// High byte first: 8080 is 0x1F90 and goes out as 1F 90.
void AppendU16BE(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

// The cast matters where char is signed: 0xFF would otherwise compare as -1. The caller checks the
// size first.
uint8_t ByteAt(const std::string& bytes, size_t offset) {
  return static_cast<uint8_t>(bytes[offset]);
}

// CONNECT host:port, with Basic authentication when a user is set; a 2xx status opens the tunnel.
class HttpConnectHandshake : public ProxyHandshake {
 public:
  explicit HttpConnectHandshake(const ProxyRequest& request) {
    const std::string target = request.targetHost + ":" + std::to_string(request.targetPort);
    out_ = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    // A password without a user is not sent.
    if (!request.user.empty()) {
      out_ += "Proxy-Authorization: Basic " + EncodeBase64(request.user + ":" + request.password) +
              "\r\n";
    }
    out_ += "\r\n";
  }

  static std::string CheckTexts(const ProxyRequest& request) {
    // The host goes into the request line and a header: anything that could end or split either
    // is refused rather than sent.
    for (unsigned char c : request.targetHost) {
      // The first test covers space, CR, LF and NUL. A colon would blur where the host ends and
      // the port starts, so IPv6 literals are refused too. As c is unsigned, bytes from 0x80 up
      // pass.
      if (c <= 0x20 || c == 0x7F || c == ':') return "proxy target host unusable in a CONNECT line";
    }
    return {};
  }

 protected:
  State Step() override {
    const size_t end = in_.find("\r\n\r\n");
    // The cap applies to the header block, not to tunnel bytes behind it. A block ending exactly
    // at 16384 bytes is accepted; one that ends later implies a larger in_, so the size test
    // inside fails it instead of waiting.
    if (end == std::string::npos || end + 4 > kMaxProxyReplyLength) {
      if (in_.size() >= kMaxProxyReplyLength) return Fail("HTTP proxy answer above the cap");
      return State::kNeedMore;
    }
    const std::string statusLine = in_.substr(0, in_.find("\r\n"));
    // "HTTP/1.1 200 Connection established"
    const size_t space = statusLine.find(' ');
    // For "HTTP/1.1 200" the space is at 8, so at least 12 characters are needed. A thirteenth
    // must be a space, which rejects "2000" but allows a missing reason phrase.
    if (statusLine.compare(0, 5, "HTTP/") != 0 || space == std::string::npos ||
        statusLine.size() < space + 4 ||
        (statusLine.size() > space + 4 && statusLine[space + 4] != ' ')) {
      return Fail("HTTP proxy answer is not an HTTP status line");
    }
    const std::string status = statusLine.substr(space + 1, 3);
    for (char c : status) {
      if (c < '0' || c > '9') return Fail("HTTP proxy answer is not an HTTP status line");
    }
    if (status[0] != '2') return Fail("HTTP proxy answered " + status);
    return Done(end + 4);
  }
};

// SOCKS4 with the 4a extension: a dotted target goes as its address, a name as 0.0.0.1 + the name.
class Socks4aHandshake : public ProxyHandshake {
 public:
  explicit Socks4aHandshake(const ProxyRequest& request) {
    // Three zeros and a nonzero last byte tell a 4a proxy that a name follows. A dotted target
    // overwrites this preset.
    unsigned char address[4] = {0, 0, 0, 1};
    const bool isDotted = ParseDottedAddress(request.targetHost, address);
    out_.push_back(4);  // version
    out_.push_back(1);  // CONNECT
    AppendU16BE(&out_, request.targetPort);
    out_.append(reinterpret_cast<const char*>(address), 4);
    out_ += request.user;
    // The terminator is sent for an empty user as well, since the proxy finds the end of the field
    // by it.
    out_.push_back('\0');
    if (!isDotted) {
      out_ += request.targetHost;
      out_.push_back('\0');
    }
  }

  // A NUL inside a text would end its field early, and the proxy would read the remainder as the
  // next field.
  static std::string CheckTexts(const ProxyRequest& request) {
    // Both texts end at a NUL on the wire.
    if (request.user.find('\0') != std::string::npos ||
        request.targetHost.find('\0') != std::string::npos) {
      return "SOCKS4a text holds a NUL";
    }
    if (request.targetHost.size() > kMaxSocksFieldLength ||
        request.user.size() > kMaxSocksFieldLength) {
      return "SOCKS4a text above 255 bytes";
    }
    return {};
  }

 protected:
  State Step() override {
    // [0][status][port][address]
    if (in_.size() < 8) return State::kNeedMore;
    // The answer starts with 0, not with the 4 of the request.
    if (ByteAt(in_, 0) != 0) return Fail("SOCKS4 answer of an unknown version");
    const uint8_t status = ByteAt(in_, 1);
    if (status != 90)
      return Fail("SOCKS4 proxy refused the connection (" + std::to_string(status) + ")");
    return Done(8);
  }
};

// SOCKS5: method choice, user/password sub-negotiation when a user is set, then CONNECT.
class Socks5Handshake : public ProxyHandshake {
 public:
  // The request is copied because the login and CONNECT messages are built later, from Step. The
  // greeting is the version, the number of methods and the methods: 5 1 0 without a user, 5 2 0 2
  // with one.
  explicit Socks5Handshake(const ProxyRequest& request) : request_(request) {
    out_.push_back(5);
    if (request_.user.empty()) {
      out_.push_back(1);
      out_.push_back(0);  // no authentication
    } else {
      out_.push_back(2);
      out_.push_back(0);
      out_.push_back(2);  // user/password
    }
  }

  // A longer field would not fit its length byte: 256 would be sent as 0. NULs are no problem
  // here, as the fields are counted rather than terminated.
  static std::string CheckTexts(const ProxyRequest& request) {
    if (request.targetHost.size() > kMaxSocksFieldLength ||
        request.user.size() > kMaxSocksFieldLength ||
        request.password.size() > kMaxSocksFieldLength) {
      return "SOCKS5 text above 255 bytes";
    }
    return {};
  }

 protected:
  State Step() override {
    // Loops because one Feed may bring several answers. Each phase erases its own answer, so
    // offset 0 is the start of the next one, and each break follows a move to a later phase.
    for (;;) {
      switch (phase_) {
        case Phase::kMethod: {
          if (in_.size() < 2) return State::kNeedMore;
          if (ByteAt(in_, 0) != 5) return Fail("SOCKS5 answer of an unknown version");
          const uint8_t method = ByteAt(in_, 1);
          in_.erase(0, 2);
          if (method == 0) {
            AppendConnect();
          } else if (method == 2 && !request_.user.empty()) {
            AppendLogin();
          } else {
            return Fail("SOCKS5 proxy accepts none of the offered authentications");
          }
          break;
        }
        case Phase::kLogin: {
          if (in_.size() < 2) return State::kNeedMore;
          if (ByteAt(in_, 1) != 0) return Fail("SOCKS5 proxy refused the user name or password");
          in_.erase(0, 2);
          AppendConnect();
          break;
        }
        case Phase::kReply:
          return StepReply();
      }
    }
  }

 private:
  enum class Phase { kMethod, kLogin, kReply };

  // CheckTexts has limited both fields to 255 bytes, so each size fits its byte.
  void AppendLogin() {
    out_.push_back(1);  // sub-negotiation version
    out_.push_back(static_cast<char>(request_.user.size()));
    out_ += request_.user;
    out_.push_back(static_cast<char>(request_.password.size()));
    out_ += request_.password;
    phase_ = Phase::kLogin;
  }

  void AppendConnect() {
    out_.push_back(5);
    out_.push_back(1);  // CONNECT
    out_.push_back(0);
    // Left unset, because it is read only after a successful parse.
    unsigned char address[4];
    if (ParseDottedAddress(request_.targetHost, address)) {
      out_.push_back(1);
      out_.append(reinterpret_cast<const char*>(address), 4);
    } else {
      out_.push_back(3);  // a name, resolved by the proxy
      out_.push_back(static_cast<char>(request_.targetHost.size()));
      out_ += request_.targetHost;
    }
    AppendU16BE(&out_, request_.targetPort);
    phase_ = Phase::kReply;
  }

  // Leaves in_ whole until the entire answer is there, so each Feed parses it again from the
  // start.
  State StepReply() {
    // [5][status][0][address type][address][port]
    if (in_.size() < 2) return State::kNeedMore;
    if (ByteAt(in_, 0) != 5) return Fail("SOCKS5 answer of an unknown version");
    const uint8_t status = ByteAt(in_, 1);
    // Judged from two bytes, so a proxy that closes after a short refusal is still reported with
    // its status.
    if (status != 0) {
      return Fail("SOCKS5 proxy refused the connection (" + std::to_string(status) + ")");
    }
    // Five bytes reach the address type at offset 3 and, for a name, its length at offset 4.
    if (in_.size() < 5) return State::kNeedMore;
    size_t addressLength = 0;
    switch (ByteAt(in_, 3)) {
      case 1:
        addressLength = 4;
        break;
      case 3:
        addressLength = 1 + size_t{ByteAt(in_, 4)};
        break;
      case 4:
        addressLength = 16;
        break;
      default:
        return Fail("SOCKS5 answer with an unknown address type");
    }
    // Header, address and port: 10 bytes for IPv4, 22 for IPv6, and 4 + 5 + 2 = 11 for a name of
    // four bytes.
    const size_t total = 4 + addressLength + 2;
    if (in_.size() < total) return State::kNeedMore;
    return Done(total);
  }

  const ProxyRequest request_;
  Phase phase_ = Phase::kMethod;
};

}  // namespace

// The constructors rely on the checks made here, such as sizes that fit one byte. On success
// *error ends up empty, whatever it held before.
std::unique_ptr<ProxyHandshake> ProxyHandshake::Create(const ProxyRequest& request,
                                                       std::string* error) {
  if (request.targetHost.empty()) {
    *error = "no proxy target host";
    return nullptr;
  }
  switch (request.type) {
    case kProxyHttp:
      *error = HttpConnectHandshake::CheckTexts(request);
      if (!error->empty()) return nullptr;
      return std::make_unique<HttpConnectHandshake>(request);
    case kProxySocks4a:
      *error = Socks4aHandshake::CheckTexts(request);
      if (!error->empty()) return nullptr;
      return std::make_unique<Socks4aHandshake>(request);
    case kProxySocks5:
      *error = Socks5Handshake::CheckTexts(request);
      if (!error->empty()) return nullptr;
      return std::make_unique<Socks5Handshake>(request);
    default:
      *error = "unknown proxy type " + std::to_string(request.type);
      return nullptr;
  }
}

// Empties out_, so each byte is handed over once.
std::string ProxyHandshake::TakeOutput() { return std::exchange(out_, {}); }

ProxyHandshake::State ProxyHandshake::Feed(const char* data, size_t length) {
  // After kDone or kFailed the data is dropped, so once the tunnel is open the caller must keep
  // later bytes away from Feed.
  if (state_ != State::kNeedMore) return state_;
  in_.append(data, length);
  state_ = Step();
  return state_;
}

std::string ProxyHandshake::TakeLeftover() { return std::exchange(leftover_, {}); }

// Returns the state for Step to pass on; Feed is what stores it.
ProxyHandshake::State ProxyHandshake::Fail(std::string error) {
  error_ = std::move(error);
  in_.clear();
  return State::kFailed;
}

// consumed must not exceed in_.size(), or substr throws. The leftover is copied before in_ is
// cleared.
ProxyHandshake::State ProxyHandshake::Done(size_t consumed) {
  leftover_ = in_.substr(consumed);
  in_.clear();
  return State::kDone;
}

// Turns three bytes into four characters of six bits each: "foo" is 0x666F6F, whose top six bits
// are 25, giving Z. The uint8_t casts keep bytes from 0x80 up from spreading sign bits over their
// neighbours.
std::string EncodeBase64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) |
                       uint32_t{static_cast<uint8_t>(bytes[i + 2])};
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // One or two remaining bytes are padded with zero bits, then with '=' up to four characters: "f"
  // gives "Zg==" and "fo" gives "Zm8=".
  if (rest > 0) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace sockyard::detail
