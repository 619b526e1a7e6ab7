#include "stream_channel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <utility>

#include "sockyard/sockyard.h"

namespace sockyard::detail {
namespace {

// One write carries at most this much, so ClearSendQueue still finds the rest waiting. The loop
// thread also delivers what arrives: one write per turn must take what a turn's worth of answers
// queued (an acknowledgement per message of a 64 KiB read), or the queue grows while data comes in.
constexpr size_t kMaxBatchMessages = 1024;
constexpr size_t kMaxBatchBytes = 256 * 1024;

}  // namespace

StreamChannel::StreamChannel(asio::io_context& io)
    : socket_(io), decoder_(kMaxControlBodyLength, kMaxMessageLength) {}

StreamChannel::~StreamChannel() = default;

bool StreamChannel::Send(const char* data, int length, bool isControl) {
  if (length < 0 || (data == nullptr && length > 0)) return false;
  const auto size = static_cast<size_t>(length);
  velotrix::platform::MutexLock lock(&sendLock_);
  if (!isSendOpen_) return false;
  std::string frame;
  if (!controlSent_) {
    // The far end reads the first message as a control message, so nothing else may come first.
    if (!isControl || !CheckControlMessage(data, size, kMaxControlBodyLength).empty()) {
      return false;
    }
    frame.assign(data, size);
    controlSent_ = true;
  } else {
    if (size > kMaxMessageLength) return false;
    frame = EncodeMessage(data, size);
  }
  if (!isWriting_ && queued_.empty()) {
    // Nothing waits before it: written from the caller's thread at once when the socket takes
    // it. The loop thread may be busy delivering a burst for a while, and what we answer (an
    // acknowledgement per message) must not wait behind it. What the socket does not take goes
    // the loop's way, which also reports a broken stream.
    const size_t written = WriteNow(frame);
    if (written == frame.size()) return true;
    frame.erase(0, written);
    isFrontStarted_ = written > 0;
  }
  queued_.push_back(std::move(frame));
  if (!isWriting_) {
    isWriting_ = true;
    asio::post(socket_.get_executor(), [this, keep = KeepAlive()] { WriteNext(); });
  }
  return true;
}

size_t StreamChannel::WriteNow(const std::string& frame) {
  // Under sendLock_ with sending open: the socket is not closed before StopSending has taken the
  // lock. A plain non-blocking send beside the loop's reads: the kernel keeps the two apart.
  const ssize_t sent =
      ::send(socket_.native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return sent > 0 ? static_cast<size_t>(sent) : 0;
}

int StreamChannel::PendingCount() {
  velotrix::platform::MutexLock lock(&sendLock_);
  if (!isSendOpen_) return 0;  // closed or released: nothing will go out
  return static_cast<int>(queued_.size() + inFlightCount_);
}

void StreamChannel::ClearQueue() {
  velotrix::platform::MutexLock lock(&sendLock_);
  // The rest of a message Send started to write is finished, so the stream stays framed.
  queued_.erase(isFrontStarted_ && !queued_.empty() ? queued_.begin() + 1 : queued_.begin(),
                queued_.end());
}

void StreamChannel::OpenSending() {
  velotrix::platform::MutexLock lock(&sendLock_);
  isSendOpen_ = !IsStreamClosed();
}

void StreamChannel::StopSending() {
  velotrix::platform::MutexLock lock(&sendLock_);
  isSendOpen_ = false;
  queued_.clear();
  isFrontStarted_ = false;
}

void StreamChannel::CloseStream() {
  if (isClosing_) return;
  isClosing_ = true;
  // Sending stops before the stream reads as closed, so no Send succeeds once IsClosed is true.
  StopSending();
  isClosed_.store(true, std::memory_order_release);
  asio::error_code ignored;  // a socket that fails to close is gone all the same
  socket_.close(ignored);
  OnStreamClosed();
}

void StreamChannel::StartReading(std::string_view leftover) {
  if (!leftover.empty()) {
    decoder_.Append(leftover.data(), leftover.size());
    if (!DeliverDecoded()) return;
  }
  ReadMore();
}

void StreamChannel::AcknowledgeAtOnce() {
  // A far end that holds small writes back until they are acknowledged (Nagle's rule, as a proxy
  // between us and a relay may do) would otherwise wait for our delayed acknowledgement, up to
  // 40 ms, at each block request and each block. The flag lasts until the next delayed
  // acknowledgement, so it is set again after every read. A socket that refuses it stays usable.
  const int on = 1;
  (void)::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void StreamChannel::ReadMore() {
  socket_.async_read_some(asio::buffer(readBuffer_),
                          [this, keep = KeepAlive()](const asio::error_code& error, size_t length) {
                            if (IsStreamClosed()) return;
                            if (error) {
                              // End of stream or a broken connection; a message cut short goes
                              // with it.
                              CloseStream();
                              return;
                            }
                            AcknowledgeAtOnce();
                            decoder_.Append(readBuffer_.data(), length);
                            if (DeliverDecoded()) ReadMore();
                          });
}

bool StreamChannel::DeliverDecoded() {
  for (bool delivered = false;;) {
    const FrameDecoder::Status status = decoder_.Next();
    if (status == FrameDecoder::Status::kNeedMore) {
      // Released during the call: nothing more is read.
      return !delivered || gate_.Run([this] { DeliverReadEnd(); });
    }
    delivered = delivered || status != FrameDecoder::Status::kControl;
    if (status == FrameDecoder::Status::kBad) {
      CloseStream();  // a length past its cap cannot be trusted to find the next message
      return false;
    }
    bool keepOpen = true;
    const bool ran = gate_.Run([&] {
      const auto length = static_cast<int>(decoder_.length());
      keepOpen = status == FrameDecoder::Status::kControl
                     ? DeliverControl(decoder_.code(), decoder_.data(), length)
                     : DeliverMessage(decoder_.data(), length);
    });
    // Released during the callback: the release closes the stream, nothing more is delivered.
    if (!ran) return false;
    if (!keepOpen) {
      CloseStream();
      return false;
    }
    if (IsStreamClosed()) return false;
  }
}

void StreamChannel::WriteNext() {
  {
    velotrix::platform::MutexLock lock(&sendLock_);
    if (IsStreamClosed() || queued_.empty()) {
      isWriting_ = false;
      const bool written = !IsStreamClosed();
      lock.Unlock();
      // Told outside the lock: the user may look at PendingCount or Send again at once.
      if (written) OnSendQueueEmpty();
      return;
    }
    size_t bytes = 0;
    while (!queued_.empty() && batch_.size() < kMaxBatchMessages && bytes < kMaxBatchBytes) {
      bytes += queued_.front().size();
      batch_.push_back(std::move(queued_.front()));
      queued_.pop_front();
    }
    inFlightCount_ = batch_.size();
    isFrontStarted_ = false;
  }
  batchBuffers_.clear();
  for (const std::string& frame : batch_) batchBuffers_.push_back(asio::buffer(frame));
  asio::async_write(socket_, batchBuffers_,
                    [this, keep = KeepAlive()](const asio::error_code& error, size_t) {
                      {
                        velotrix::platform::MutexLock lock(&sendLock_);
                        batch_.clear();
                        inFlightCount_ = 0;
                        if (error) isWriting_ = false;
                      }
                      if (error) {
                        if (!IsStreamClosed()) CloseStream();
                        return;
                      }
                      WriteNext();
                    });
}

}  // namespace sockyard::detail
