#include "udp_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "close_on_exec.h"

namespace sockyard::detail {
namespace {

// A full socket buffer gets this long to drain before the datagram is given up.
constexpr int kSendWaitMs = 100;

// Errors that a datagram socket reports for one earlier datagram (an ICMP answer) and that leave
// the socket usable.
bool IsTransientReceiveError(const asio::error_code& error) {
  return error == asio::error::connection_refused || error == asio::error::connection_reset ||
         error == asio::error::host_unreachable || error == asio::error::network_unreachable ||
         error == asio::error::message_size || error == asio::error::interrupted;
}

}  // namespace

UdpClient::UdpClient(IUdpClientNotify* notify) : notify_(notify), socket_(loop_.io()) {}

UdpClient::~UdpClient() = default;

UdpClient* UdpClient::Create(IUdpClientNotify* notify, uint32_t address, uint16_t port) {
  if (notify == nullptr) return nullptr;
  UdpClient* client = nullptr;
  try {
    client = new UdpClient(notify);
    if (client->Bind(address, port)) {
      delete client;
      return nullptr;
    }
    client->loop_.Start([client] { client->OnLoopEnded(); });
  } catch (const std::exception&) {
    delete client;  // no memory or no thread; the loop never ran
    return nullptr;
  }
  asio::post(client->loop_.io(), [client] { client->ReceiveNext(); });
  return client;
}

asio::error_code UdpClient::Bind(uint32_t address, uint16_t port) {
  asio::error_code error;
  error = OpenCloseOnExec(socket_, asio::ip::udp::v4());
  if (!error) socket_.bind(asio::ip::udp::endpoint(asio::ip::address_v4(address), port), error);
  if (error) return error;
  const auto local = socket_.local_endpoint(error);
  if (error) return error;
  localPort_ = local.port();
  sendFd_ = socket_.native_handle();
  return {};
}

void UdpClient::Release() {
  gate_.Close();
  {
    std::unique_lock<std::shared_mutex> lock(sendLock_);
    sendFd_ = -1;
  }
  if (!loop_.EndForRelease()) return;
  Teardown();
  delete this;
}

void UdpClient::OnLoopEnded() {
  if (!loop_.MaybeDetachForRelease()) return;
  Teardown();
  delete this;
}

void UdpClient::Teardown() {
  asio::error_code ignored;
  socket_.close(ignored);
  loop_.Drain();
}

bool UdpClient::SendTo(const char* data, int length, uint32_t address, uint16_t port) {
  if (length < 0 || length > kMaxDatagramLength || (data == nullptr && length > 0)) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  std::shared_lock<std::shared_mutex> lock(sendLock_);
  if (sendFd_ < 0) return false;
  // Straight to the kernel: sendto is safe from many threads at once, unlike the asio socket.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ssize_t sent = ::sendto(sendFd_, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (sent == length) return true;
    if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    pollfd waitFor{sendFd_, POLLOUT, 0};
    ::poll(&waitFor, 1, kSendWaitMs);
  }
  return false;
}

void UdpClient::ReceiveNext() {
  socket_.async_receive_from(
      asio::buffer(receiveBuffer_), sender_, [this](const asio::error_code& error, size_t length) {
        if (!socket_.is_open()) return;
        if (error) {
          if (IsTransientReceiveError(error)) ReceiveNext();
          return;  // aborted by Release, or a socket that cannot receive any more
        }
        const uint32_t address =
            sender_.address().is_v4() ? sender_.address().to_v4().to_uint() : 0;
        const bool isOpen = gate_.Run([&] {
          notify_->OnReceive(receiveBuffer_.data(), static_cast<int>(length), address,
                             sender_.port());
        });
        if (isOpen) ReceiveNext();
      });
}

}  // namespace sockyard::detail

IUdpClient* CreateUdpClient(IUdpClientNotify* notify, uint16_t port) {
  return sockyard::detail::UdpClient::Create(notify, 0, port);
}

IUdpClient* CreateUdpClientOn(IUdpClientNotify* notify, uint32_t address, uint16_t port) {
  return sockyard::detail::UdpClient::Create(notify, address, port);
}
