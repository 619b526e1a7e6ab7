// Proxy negotiations (HTTP CONNECT, SOCKS4a, SOCKS5) as byte-in, byte-out state machines without
// I/O: the TCP client writes TakeOutput() and feeds what the proxy answers. One object per
// connection attempt, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sockyard::detail {

struct ProxyRequest {
  int type = 0;            // sockyard::kProxyHttp, kProxySocks4a or kProxySocks5
  std::string targetHost;  // dotted address or host name, resolved by the proxy
  uint16_t targetPort = 0;
  std::string user;  // empty: no authentication
  std::string password;
};

// Largest proxy answer read before the tunnel: an HTTP header block or a SOCKS reply.
constexpr size_t kMaxProxyReplyLength = 16 * 1024;

class ProxyHandshake {
 public:
  enum class State { kNeedMore, kDone, kFailed };

  // Null, with *error set, when the type is unknown or a text cannot travel in that protocol
  // (control characters in an HTTP target, a NUL in a SOCKS4a text, a SOCKS5 field over 255 bytes).
  static std::unique_ptr<ProxyHandshake> Create(const ProxyRequest& request, std::string* error);

  virtual ~ProxyHandshake() = default;

  // Bytes to write to the proxy now; empty when there are none.
  std::string TakeOutput();
  // Feeds bytes read from the proxy. kDone: the tunnel is open and TakeLeftover() holds the bytes
  // that followed the proxy's answer (the far end's first bytes). kFailed is final; error() says
  // why.
  State Feed(const char* data, size_t length);
  std::string TakeLeftover();
  const std::string& error() const { return error_; }

 protected:
  ProxyHandshake() = default;
  // Decodes from in_, appending to out_; erases what it consumed.
  virtual State Step() = 0;
  State Fail(std::string error);
  State Done(size_t consumed);

  std::string in_;
  std::string out_;

 private:
  State state_ = State::kNeedMore;
  std::string leftover_;
  std::string error_;
};

// Basic authentication value: Base64("alice:s3cret") -> "YWxpY2U6czNjcmV0".
std::string EncodeBase64(const std::string& bytes);

}  // namespace sockyard::detail
