// Sockyard: the networking library (TCP client with proxies, TCP server with sessions, UDP client,
// address texts). Every object runs its I/O and its callbacks on a thread of its own (a server's
// sessions share the server's); callbacks of one connection run one at a time and in order.
// Objects are freed by their Release only; nothing throws out of this library.
//
// TCP stream: the first message each side sends is a control message, [u32 BE code][u32 BE body
// length][body], which the far end gets split into code and body; every later message travels as
// [u32 BE length][bytes] and arrives whole: one Send, one OnReceive.
#pragma once

#include <cstdint>
#include <string>

#define SOCKYARD_API __attribute__((visibility("default")))

namespace sockyard {

// Proxy types of CreateTcpClient.
constexpr int kProxyNone = 0;
constexpr int kProxyHttp = 1;     // HTTP CONNECT, Basic authentication when a user is set
constexpr int kProxySocks4a = 2;  // the user travels as the SOCKS4 user id
constexpr int kProxySocks5 = 3;   // user/password authentication when a user is set

// Largest body of a control message and largest later message, in bytes. Send refuses more, and a
// peer that announces more is a protocol error that closes the connection.
constexpr uint32_t kMaxControlBodyLength = 64 * 1024;
constexpr uint32_t kMaxMessageLength = 16 * 1024 * 1024;

// Calls of ITcpServer::CheckSessions within which a new connection must send its control message.
constexpr int kOpeningCheckLimit = 30;

// Largest UDP payload over IPv4.
constexpr int kMaxDatagramLength = 65507;

}  // namespace sockyard

// Addresses are IPv4 numbers with the first dotted component in the most significant byte
// ("1.2.3.4" is 0x01020304); ports are host-order 16-bit numbers.

// Implemented by the user of a TCP client. Called on the client's thread.
class SOCKYARD_API ITcpClientNotify {
 public:
  // The connection to the host (through the proxy, when one is set) is up; Send works from now on.
  // Not called when the connection fails: the client then only reports IsClosed.
  virtual void OnConnect() = 0;
  // The far end's control message. `body` holds `length` bytes (non-null, also for an empty body)
  // and is valid during the call only. Returning false refuses the answer and closes the
  // connection.
  virtual bool OnConnectReply(uint32_t code, const char* body, int length) = 0;
  // One whole message as the far end passed it to one Send; valid during the call only. Returning
  // false closes the connection.
  virtual bool OnReceive(const char* data, int length) = 0;
  // Every whole message of one read from the socket has gone to OnReceive: what came together
  // may be handled together. The default does nothing.
  virtual void OnReceiveEnd() {}
  // The connection has closed (failed, closed by the far end, broke the framing, or closed by a
  // notify result): IsClosed is true from now on. Not called for a Release. So a user waiting for
  // work need not poll IsClosed; the default does nothing.
  virtual void OnClose() {}
  // Everything queued has been written: HasPendingData has fallen to 0. So a user that holds back
  // messages while the library has many need not poll HasPendingData; the default does nothing.
  // A message the socket took whole within Send was never queued and is not reported here.
  virtual void OnSendQueueEmpty() {}

 protected:
  ~ITcpClientNotify() = default;
};

// One outgoing TCP connection. Callable from any thread; Release only once, and never while another
// thread still calls into the object (a Send that races Release fails or is dropped).
class SOCKYARD_API ITcpClient {
 public:
  // True once the connection failed (host or proxy unreachable, proxy refused, open time-out), was
  // closed by the far end, broke the framing, or was refused by a notify result.
  virtual bool IsClosed() = 0;
  // Closes the connection, drops unsent data and frees the object. From another thread it waits for
  // a running callback of this client, and no callback comes after it returns. From inside this
  // client's own callback it returns at once; the object is freed when the callback returns.
  virtual void Release() = 0;
  // Sends one message: written from the calling thread when nothing waits before it and the
  // socket takes it whole, else queued for the client's thread; false when it is not sent: before
  // OnConnect, once closed, null data with a non-zero length, a length above the caps, or an
  // ordinary message before the control message. With isControl set, `data` is a whole control
  // message [code][body length][body] whose length field matches; only the first message of the
  // connection is sent as a control message, a later one travels as an ordinary message.
  virtual bool Send(const char* data, int length, bool isControl) = 0;
  // Messages queued or being written; 0 once everything has gone to the kernel, or when closed.
  virtual int HasPendingData() = 0;
  // The local address of the connection; 0 until it is up.
  virtual uint32_t GetLocalIp() = 0;
  // The far end: the host's address when the host text is a dotted address, else the address the
  // socket is connected to (the proxy's when one is used); 0 until the connection is up.
  virtual uint32_t GetRemoteIp() = 0;
  // Drops the queued messages that have not started to go out; a message partly written is
  // finished, so the stream stays framed.
  virtual void ClearSendQueue() = 0;

 protected:
  ~ITcpClient() = default;
};

class ITcpSession;

// Implemented by the user of a TCP server. Called on the server's thread.
class SOCKYARD_API ITcpServerNotify {
 public:
  // The first message of a new session: its control message. Returning true takes the session: the
  // user now releases it (ITcpSession::Release) and usually calls SetNotify here, since messages
  // that arrive while a session has no notify are dropped. Returning false refuses it: the library
  // closes and frees the session.
  virtual bool OnReceive(ITcpSession* session, uint32_t code, const char* body, int length) = 0;

 protected:
  ~ITcpServerNotify() = default;
};

// Implemented by the user of a session taken from a TCP server. Called on the server's thread.
class SOCKYARD_API ITcpSessionNotify {
 public:
  // One whole message, valid during the call only. Returning false closes the session.
  virtual bool OnReceive(const char* data, int length) = 0;

 protected:
  ~ITcpSessionNotify() = default;
};

// One accepted connection. Same calling rules as ITcpClient; release every session before its
// server.
class SOCKYARD_API ITcpSession {
 public:
  virtual bool IsClosed() = 0;
  // As ITcpClient::Release: waits for a running callback of this session unless called from the
  // server's thread, and none comes after it returns.
  virtual void Release() = 0;
  // As ITcpClient::Send; a session may send from the moment it is handed out.
  virtual bool Send(const char* data, int length, bool isControl) = 0;
  // Where later messages go; null drops them. Does not wait for a callback running on the old one.
  virtual void SetNotify(ITcpSessionNotify* notify) = 0;
  virtual int HasPendingData() = 0;
  // The far end's address, as the socket was accepted from it; 0 when it cannot be told.
  virtual uint32_t GetRemoteIp() = 0;

 protected:
  ~ITcpSession() = default;
};

// A listening TCP socket on every IPv4 interface.
class SOCKYARD_API ITcpServer {
 public:
  // Stops listening, closes and frees every session left (including sessions handed out and not
  // released), and frees the server. Waits for a running callback unless called from one.
  virtual void Release() = 0;
  // True when `session` is a session of this server that is open and not released.
  virtual bool HasSession(ITcpSession* session) = 0;
  // Housekeeping, meant to be called once a second: a connection that has not sent its control
  // message within sockyard::kOpeningCheckLimit calls is closed.
  virtual void CheckSessions() = 0;

 protected:
  ~ITcpServer() = default;
};

// Implemented by the user of a UDP client. Called on the client's thread.
class SOCKYARD_API IUdpClientNotify {
 public:
  // One datagram and its sender; `data` is valid during the call only.
  virtual void OnReceive(const char* data, int length, uint32_t address, uint16_t port) = 0;
  // The datagrams that were waiting at one read of the socket have all been handed to OnReceive;
  // more may follow at once. What a user holds back to answer a run of datagrams together (an
  // acknowledgement, a send) goes out here at the latest. Datagrams that the client sends from
  // inside OnReceive or OnReceiveBatchEnd go to the kernel together, right after this returns.
  virtual void OnReceiveBatchEnd() {}

 protected:
  ~IUdpClientNotify() = default;
};

// A UDP socket bound on every IPv4 interface. SendTo may be called from several threads at once;
// called on the client's own thread inside a receive callback, it queues the datagram, and the
// queue goes to the kernel in one call once the batch of received datagrams has been handled.
class SOCKYARD_API IUdpClient {
 public:
  // As ITcpClient::Release.
  virtual void Release() = 0;
  // Sends one datagram; false when it could not be handed to the kernel or is longer than
  // kMaxDatagramLength.
  virtual bool SendTo(const char* data, int length, uint32_t address, uint16_t port) = 0;
  virtual uint16_t GetLocalPort() = 0;

 protected:
  ~IUdpClient() = default;
};

// Starts connecting to host:port in the background, through the proxy of proxyType (see sockyard::
// kProxy...; proxy host and port are required for every type but none). With a proxy the host name
// is resolved by the proxy; without one, here. Null when an argument is unusable: no notify, empty
// host or port 0, an unknown proxy type, or a text the proxy protocol cannot carry. `notify` must
// outlive the client's Release.
SOCKYARD_API ITcpClient* CreateTcpClient(ITcpClientNotify* notify, const std::string& host,
                                         uint16_t port, int proxyType, const std::string& proxyHost,
                                         uint16_t proxyPort, const std::string& proxyUser,
                                         const std::string& proxyPassword);

// Listens on `port` of every IPv4 interface; null when the port cannot be bound. `notify` must
// outlive the server's Release.
SOCKYARD_API ITcpServer* CreateTcpServer(ITcpServerNotify* notify, uint16_t port);

// Binds `port` (0: any free port) on every IPv4 interface; null when it cannot be bound. `notify`
// must outlive the client's Release.
SOCKYARD_API IUdpClient* CreateUdpClient(IUdpClientNotify* notify, uint16_t port);

// As CreateTcpServer and CreateUdpClient, on the one IPv4 address `address` (0x7F000001: loopback
// only, unreachable from other machines); 0 is every interface. For the stand-in servers.
SOCKYARD_API ITcpServer* CreateTcpServerOn(ITcpServerNotify* notify, uint32_t address,
                                           uint16_t port);
SOCKYARD_API IUdpClient* CreateUdpClientOn(IUdpClientNotify* notify, uint32_t address,
                                           uint16_t port);

// A dotted IPv4 address as a number: "10.0.0.1" -> 0x0A000001; 0 for any other text ("", "a.b",
// "1.2.3", "300.1.1.1"). Host names are not looked up.
SOCKYARD_API uint32_t GetIpAddr(const std::string& host);
// A number as dotted text: 0x7F000001 -> "127.0.0.1".
SOCKYARD_API std::string GetIpAddr(uint32_t address);
