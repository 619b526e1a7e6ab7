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

UdpClient::UdpClient(IUdpClientNotify* notify)
    : notify_(notify),
      socket_(loop_.io()),
      receiveBuffers_(new char[size_t{kBatchLength} * kMaxDatagramLength]),
      receiveHeaders_(kBatchLength),
      receiveVectors_(kBatchLength),
      receiveSources_(kBatchLength) {
  for (int i = 0; i < kBatchLength; ++i) {
    receiveVectors_[i].iov_base = receiveBuffers_.get() + size_t{kMaxDatagramLength} * i;
    receiveVectors_[i].iov_len = kMaxDatagramLength;
  }
  queued_.reserve(kBatchLength);
}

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
  if (!error) socket_.non_blocking(true, error);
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
  if (loop_.IsLoopThread() && isQueueing_) {
    // Sent from inside a receive callback: it goes with the others after the batch. A queue that
    // holds a batch's worth goes now, so that it stays bounded.
    if (queued_.size() >= static_cast<size_t>(kBatchLength)) FlushQueued();
    queued_.push_back(Queued{queuedBytes_.size(), static_cast<size_t>(length), to});
    queuedBytes_.insert(queuedBytes_.end(), data, data + length);
    return true;
  }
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

void UdpClient::FlushQueued() {
  if (queued_.empty()) return;
  std::shared_lock<std::shared_mutex> lock(sendLock_);
  if (sendFd_ >= 0) {
    mmsghdr headers[kBatchLength];
    iovec vectors[kBatchLength];
    const size_t count = queued_.size();
    for (size_t i = 0; i < count; ++i) {
      vectors[i].iov_base = queuedBytes_.data() + queued_[i].offset;
      vectors[i].iov_len = queued_[i].length;
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_name = &queued_[i].to;
      headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    size_t done = 0;
    int waits = 0;
    while (done < count) {
      const int sent =
          ::sendmmsg(sendFd_, headers + done, static_cast<unsigned>(count - done), MSG_NOSIGNAL);
      if (sent > 0) {
        done += static_cast<size_t>(sent);
        continue;
      }
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && waits < 1) {
        // A full socket buffer gets as long as a single SendTo gives it, once per flush.
        ++waits;
        pollfd waitFor{sendFd_, POLLOUT, 0};
        ::poll(&waitFor, 1, kSendWaitMs);
        continue;
      }
      ++done;  // this datagram cannot go; as with SendTo, it is lost and the rest go on
    }
  }
  queued_.clear();
  queuedBytes_.clear();
}

void UdpClient::ReceiveNext() {
  socket_.async_wait(asio::ip::udp::socket::wait_read, [this](const asio::error_code& error) {
    if (!socket_.is_open()) return;
    if (error) {
      if (IsTransientReceiveError(error)) ReceiveNext();
      return;  // aborted by Release, or a socket that cannot receive any more
    }
    if (Drain()) ReceiveNext();
  });
}

bool UdpClient::Drain() {
  const int fd = socket_.native_handle();
  for (;;) {
    for (int i = 0; i < kBatchLength; ++i) {
      receiveHeaders_[i] = mmsghdr{};
      receiveHeaders_[i].msg_hdr.msg_name = &receiveSources_[i];
      receiveHeaders_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      receiveHeaders_[i].msg_hdr.msg_iov = &receiveVectors_[i];
      receiveHeaders_[i].msg_hdr.msg_iovlen = 1;
    }
    const int received =
        ::recvmmsg(fd, receiveHeaders_.data(), kBatchLength, MSG_DONTWAIT, nullptr);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      // An ICMP answer to an earlier datagram, or an interrupted call: the socket goes on.
      if (errno == ECONNREFUSED || errno == ECONNRESET || errno == EHOSTUNREACH ||
          errno == ENETUNREACH || errno == EINTR) {
        continue;
      }
      return true;  // the next readiness tells whether the socket can still receive
    }
    if (received == 0) return true;
    isQueueing_ = true;
    bool isOpen = true;
    for (int i = 0; i < received && isOpen; ++i) {
      const sockaddr_in& from = receiveSources_[i];
      const uint32_t address = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
      isOpen = gate_.Run([&] {
        notify_->OnReceive(static_cast<const char*>(receiveVectors_[i].iov_base),
                           static_cast<int>(receiveHeaders_[i].msg_len), address,
                           ntohs(from.sin_port));
      });
    }
    if (isOpen) isOpen = gate_.Run([&] { notify_->OnReceiveBatchEnd(); });
    isQueueing_ = false;
    FlushQueued();
    if (!isOpen) return false;
    if (received < kBatchLength) return true;
  }
}

}  // namespace sockyard::detail

IUdpClient* CreateUdpClient(IUdpClientNotify* notify, uint16_t port) {
  return sockyard::detail::UdpClient::Create(notify, 0, port);
}

IUdpClient* CreateUdpClientOn(IUdpClientNotify* notify, uint32_t address, uint16_t port) {
  return sockyard::detail::UdpClient::Create(notify, address, port);
}
