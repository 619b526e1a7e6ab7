// The framed TCP stream shared by the client and the server's sessions: the send queue and its
// writer, the reader and its decoder, and the delivery of messages through the callback gate.
// Send, PendingCount, ClearQueue and IsClosed are callable from any thread; everything else runs on
// the owner's loop thread (or on the releasing thread once that loop has ended).
#pragma once

#include <array>
#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "event_loop.h"
#include "frame_codec.h"
#include "platform/mutex.h"

namespace sockyard::detail {

class StreamChannel {
 public:
  explicit StreamChannel(asio::io_context& io);
  virtual ~StreamChannel();
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;

  // See ITcpClient::Send.
  bool Send(const char* data, int length, bool isControl);
  int PendingCount();
  void ClearQueue();
  bool IsStreamClosed() const { return isClosed_.load(std::memory_order_acquire); }

 protected:
  // Sends are accepted from now on.
  void OpenSending();
  // Sends fail from now on and the queue is dropped; any thread.
  void StopSending();
  // Decodes `leftover` (bytes read with a proxy's answer), then reads the socket.
  void StartReading(std::string_view leftover);
  // Closes the socket and drops the queue; idempotent.
  void CloseStream();

  // What the handlers hold on to: a session's own shared pointer; null for a client, whose
  // handlers never outlive it.
  virtual std::shared_ptr<void> KeepAlive() { return nullptr; }
  // Called through the gate, one at a time. A false result closes the stream.
  virtual bool DeliverControl(uint32_t code, const char* body, int length) = 0;
  virtual bool DeliverMessage(const char* data, int length) = 0;
  // Every whole message of one read has been delivered; called through the gate. By default
  // nothing.
  virtual void DeliverReadEnd() {}
  // After the stream has closed, on the loop thread (or the releasing one).
  virtual void OnStreamClosed() {}
  // A write has completed and nothing else waits to be written; on the loop thread.
  virtual void OnSendQueueEmpty() {}

  static constexpr size_t kReadChunkLength = 64 * 1024;

  asio::ip::tcp::socket socket_;
  CallbackGate gate_;
  std::array<char, kReadChunkLength> readBuffer_;

 private:
  void ReadMore();
  // Asks the kernel to acknowledge what arrives without delay (TCP_QUICKACK).
  void AcknowledgeAtOnce();
  // False when reading must stop: the stream closed, or the owner was released in a callback.
  bool DeliverDecoded();
  void WriteNext();
  // Writes what the socket takes of `frame` now, without waiting; the bytes written.
  size_t WriteNow(const std::string& frame) VELOTRIX_REQUIRES(sendLock_);

  FrameDecoder decoder_;
  bool isClosing_ = false;  // loop thread (or the releasing one once the loop has ended)
  std::atomic<bool> isClosed_{false};

  velotrix::platform::Mutex sendLock_;
  bool isSendOpen_ VELOTRIX_GUARDED_BY(sendLock_) = false;
  bool controlSent_ VELOTRIX_GUARDED_BY(sendLock_) = false;
  // A WriteNext is posted or a write is under way.
  bool isWriting_ VELOTRIX_GUARDED_BY(sendLock_) = false;
  std::deque<std::string> queued_ VELOTRIX_GUARDED_BY(sendLock_);
  // The first queued entry is the rest of a message Send wrote in part: it must go whole.
  bool isFrontStarted_ VELOTRIX_GUARDED_BY(sendLock_) = false;
  size_t inFlightCount_ VELOTRIX_GUARDED_BY(sendLock_) = 0;  // messages of the write under way

  // Loop thread only: the messages being written and their buffers.
  std::vector<std::string> batch_;
  std::vector<asio::const_buffer> batchBuffers_;
};

}  // namespace sockyard::detail
