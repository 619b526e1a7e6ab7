/*
 * Opens a TCP connection, straight to the target or through a proxy, and hands it to the framed
 * stream once it stands. On the loop thread control passes from BeginOpen through resolving and
 * connecting to OnConnected, then between WriteHandshake and ReadHandshake when a proxy is set,
 * and ends in FinishOpen. One timer spans these steps, and a failure in them leads to CloseStream.
 * The client deletes itself, from Release or from OnLoopEnded, after Teardown.
 */
#include "tcp_client.h"

#include <new>
#include <string>
#include <utility>

#include "platform/timer_queue.h"

namespace sockyard::detail {

// The LoopHolder base is built before StreamChannel, so loop_.io() can be used in the initializer
// list. The loop starts in the body, when the members its handlers touch exist.
TcpClient::TcpClient(ITcpClientNotify* notify, Target target,
                     std::unique_ptr<ProxyHandshake> handshake, const TcpClientOptions& options)
    : StreamChannel(loop_.io()),
      notify_(notify),
      target_(std::move(target)),
      handshake_(std::move(handshake)),
      options_(options),
      resolver_(loop_.io()) {
  loop_.Start([this] { OnLoopEnded(); });
  asio::post(loop_.io(), [this] { BeginOpen(); });
}

TcpClient::~TcpClient() = default;

// The gate closes before sending stops and the loop ends, so no new callback starts during the
// release. The caller must not touch the client afterwards: it may already be deleted.
void TcpClient::Release() {
  gate_.Close();
  StopSending();
  // Inside this client's own callback the loop ends after it, and OnLoopEnded frees the client.
  if (!loop_.EndForRelease()) return;
  Teardown();
  delete this;
}

// Finishes a release made inside a callback. On a false result the client is left alone, as the
// deleting is then not this thread's part.
void TcpClient::OnLoopEnded() {
  if (!loop_.MaybeDetachForRelease()) return;
  Teardown();
  delete this;
}

// Runs before the destructor because the timer and the socket handlers hold a plain `this`. The
// timer goes first so that it posts nothing more, and Drain comes last, after the pending
// operations have been cancelled.
void TcpClient::Teardown() {
  CancelOpenTimer();
  resolver_.cancel();
  CloseStream();
  loop_.Drain();
}

void TcpClient::BeginOpen() {
  if (IsStreamClosed()) return;  // released before the loop got here
  // On the process clock, so that tests reach the time-out by advancing it. The callback only
  // hands the time-out to the loop: it runs on the timer thread.
  velotrix::Result<velotrix::platform::TimerId> timer =
      velotrix::platform::TimerQueue::Instance().Add(
          static_cast<uint32_t>(options_.openTimeoutMs), 0,
          [this] { asio::post(loop_.io(), [this] { OnOpenTimeOut(); }); });
  if (!timer.ok()) {
    CloseStream();  // an opening that could never time out
    return;
  }
  openTimer_ = *timer;
  // With a proxy only the proxy's own name is looked up here; the target's name went into the
  // handshake when it was created.
  const bool viaProxy = handshake_ != nullptr;
  resolver_.async_resolve(
      asio::ip::tcp::v4(), viaProxy ? target_.proxyHost : target_.host,
      std::to_string(viaProxy ? target_.proxyPort : target_.port),
      asio::ip::resolver_base::numeric_service,
      [this](const asio::error_code& error, const asio::ip::tcp::resolver::results_type& results) {
        // Closing does not take back a handler that is already queued, even a successful one, so
        // each handler checks for a closed stream first.
        if (IsStreamClosed()) return;
        if (error) {
          CloseStream();
          return;
        }
        // Tries the resolved addresses in turn; OnConnected gets an error only when none of them
        // could be connected.
        asio::async_connect(socket_, results,
                            [this](const asio::error_code& connectError,
                                   const asio::ip::tcp::endpoint&) { OnConnected(connectError); });
      });
}

void TcpClient::OnOpenTimeOut() {
  // The timer may have posted this just before FinishOpen cancelled it, so a time-out that arrives
  // late must not close an open stream.
  if (isOpen_ || IsStreamClosed()) return;
  resolver_.cancel();
  CloseStream();  // a stalled resolver, connection or proxy is a failed connection
}

// Resetting the id to 0 makes a second call harmless, as when Teardown follows FinishOpen.
void TcpClient::CancelOpenTimer() {
  if (openTimer_ == 0) return;
  velotrix::platform::TimerQueue::Instance().Cancel(openTimer_);
  openTimer_ = 0;
}

void TcpClient::OnConnected(const asio::error_code& error) {
  if (IsStreamClosed()) return;
  if (error) {
    CloseStream();
    return;
  }
  asio::error_code
      ignored;  // small messages go out at once; a socket without the option still works
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  const auto local = socket_.local_endpoint(ignored);
  if (!ignored && local.address().is_v4()) localIp_.store(local.address().to_v4().to_uint());
  // An address given as the target is reported even through a proxy. Otherwise the socket's peer
  // is reported, which is the proxy itself when one is set.
  const uint32_t hostIp = GetIpAddr(target_.host);
  if (hostIp != 0) {
    remoteIp_.store(hostIp);
  } else {
    const auto remote = socket_.remote_endpoint(ignored);
    if (!ignored && remote.address().is_v4()) {
      remoteIp_.store(remote.address().to_v4().to_uint());
    }
  }
  if (handshake_) {
    WriteHandshake();
  } else {
    FinishOpen({});
  }
}

void TcpClient::WriteHandshake() {
  // Kept in a member because async_write does not copy the bytes; they must live until its handler
  // runs.
  handshakeOutput_ = handshake_->TakeOutput();
  if (handshakeOutput_.empty()) {
    ReadHandshake();
    return;
  }
  asio::async_write(socket_, asio::buffer(handshakeOutput_),
                    [this](const asio::error_code& error, size_t) {
                      if (IsStreamClosed()) return;
                      if (error) {
                        CloseStream();
                        return;
                      }
                      ReadHandshake();
                    });
}

void TcpClient::ReadHandshake() {
  // Shares readBuffer_ with the stream's reader. The two never overlap, since StartReading is
  // called only after the handshake is done.
  socket_.async_read_some(asio::buffer(readBuffer_),
                          [this](const asio::error_code& error, size_t length) {
                            if (IsStreamClosed()) return;
                            if (error) {
                              CloseStream();
                              return;
                            }
                            switch (handshake_->Feed(readBuffer_.data(), length)) {
                              case ProxyHandshake::State::kNeedMore:
                                // Covers a partly received answer as well as a next request: with
                                // no output waiting, WriteHandshake goes straight back to reading.
                                WriteHandshake();
                                break;
                              case ProxyHandshake::State::kDone:
                                FinishOpen(handshake_->TakeLeftover());
                                break;
                              case ProxyHandshake::State::kFailed:
                                CloseStream();  // refused, wrong credentials or a garbled answer
                                break;
                            }
                          });
}

// Sending opens before OnConnect, so the user can send from inside it. Reading starts after it, so
// no message is delivered earlier, and not at all if the callback released the client.
void TcpClient::FinishOpen(const std::string& leftover) {
  isOpen_ = true;
  CancelOpenTimer();
  OpenSending();
  if (!gate_.Run([this] { notify_->OnConnect(); })) return;
  StartReading(leftover);
}

}  // namespace sockyard::detail

namespace sockyard {

ITcpClient* CreateTcpClientWithOptions(ITcpClientNotify* notify, const std::string& host,
                                       uint16_t port, int proxyType, const std::string& proxyHost,
                                       uint16_t proxyPort, const std::string& proxyUser,
                                       const std::string& proxyPassword,
                                       const TcpClientOptions& options) {
  // A negative time-out would turn huge in BeginOpen's cast to uint32_t: -1 becomes 4294967295 ms,
  // about 49 days.
  if (notify == nullptr || host.empty() || port == 0 || options.openTimeoutMs <= 0) return nullptr;
  detail::TcpClient::Target target{host, port, {}, 0};
  std::unique_ptr<detail::ProxyHandshake> handshake;
  if (proxyType != kProxyNone) {
    if (proxyHost.empty() || proxyPort == 0) return nullptr;
    std::string error;
    handshake =
        detail::ProxyHandshake::Create({proxyType, host, port, proxyUser, proxyPassword}, &error);
    if (!handshake) return nullptr;
    target.proxyHost = proxyHost;
    target.proxyPort = proxyPort;
  }
  try {
    // Owned by no smart pointer: the destructor is private, and the caller gives the client back
    // through Release.
    return new detail::TcpClient(notify, std::move(target), std::move(handshake), options);
  } catch (const std::exception&) {
    return nullptr;  // no memory or no thread: the caller sees a client that could not be made
  }
}

}  // namespace sockyard

ITcpClient* CreateTcpClient(ITcpClientNotify* notify, const std::string& host, uint16_t port,
                            int proxyType, const std::string& proxyHost, uint16_t proxyPort,
                            const std::string& proxyUser, const std::string& proxyPassword) {
  return sockyard::CreateTcpClientWithOptions(notify, host, port, proxyType, proxyHost, proxyPort,
                                              proxyUser, proxyPassword,
                                              sockyard::TcpClientOptions{});
}
