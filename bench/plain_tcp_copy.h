// The plain TCP reference the product's file transfers are measured against: one Sockyard
// connection on loopback that either streams a file as 4096-byte messages or pulls it one
// 4096-byte block per round trip (one request open at a time).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "sockyard/sockyard.h"

namespace velotrix::bench {

class PlainTcpCopy {
 public:
  // Listens on the first free port from `firstPort` (100 tried) and connects to it; `stallLimit`
  // bounds every wait. error() is empty when the connection stands.
  PlainTcpCopy(bool pull, uint16_t firstPort, std::chrono::milliseconds stallLimit)
      : pull_(pull), sink_(pull, stallLimit), source_(stallLimit) {
    for (uint16_t port = firstPort; server_ == nullptr && port < firstPort + 100; ++port) {
      server_ = CreateTcpServer(&sink_, port);
      port_ = port;
    }
    if (server_ == nullptr) {
      error_ = "no free port";
      return;
    }
    client_ = CreateTcpClient(&source_, "127.0.0.1", port_, 0, "", 0, "", "");
    const std::string greeting("\0\0\0\1\0\0\0\0", 8);
    while (client_ != nullptr && !client_->Send(greeting.data(), 8, true) && !client_->IsClosed()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (client_ == nullptr || !source_.WaitReady()) error_ = "no connection";
  }
  ~PlainTcpCopy() {
    if (client_ != nullptr) client_->Release();
    if (server_ != nullptr) server_->Release();
  }
  PlainTcpCopy(const PlainTcpCopy&) = delete;
  PlainTcpCopy& operator=(const PlainTcpCopy&) = delete;

  const std::string& error() const { return error_; }

  // Moves the whole 4096-byte blocks of `bytes`; false when the far end stalled.
  bool Copy(size_t bytes) {
    const size_t blocks = bytes / 4096;
    if (pull_) {
      const std::string request(8, 'r');
      for (size_t i = 0; i < blocks; ++i) {
        client_->Send(request.data(), 8, false);
        if (!source_.WaitBlocks(++pulled_)) return false;
      }
      return true;
    }
    sink_.Reset();
    const std::string block(4096, 'a');
    for (size_t i = 0; i < blocks; ++i) {
      while (client_->HasPendingData() > 256) std::this_thread::yield();
      client_->Send(block.data(), static_cast<int>(block.size()), false);
    }
    return sink_.WaitBytes(blocks * 4096);
  }

 private:
  // The far end: takes the greeting, counts the bytes it gets, and in pull mode answers each
  // 8-byte request with a 4096-byte block.
  class Sink final : public ITcpServerNotify, public ITcpSessionNotify {
   public:
    Sink(bool serveBlocks, std::chrono::milliseconds stallLimit)
        : serveBlocks_(serveBlocks), stallLimit_(stallLimit) {}
    bool OnReceive(ITcpSession* session, uint32_t, const char*, int) override {
      std::lock_guard<std::mutex> guard(lock_);
      session_ = session;
      session->SetNotify(this);
      const std::string reply("\0\0\0\1\0\0\0\0", 8);
      session->Send(reply.data(), 8, true);
      return true;
    }
    bool OnReceive(const char*, int length) override {
      std::lock_guard<std::mutex> guard(lock_);
      if (serveBlocks_) {
        session_->Send(block_.data(), static_cast<int>(block_.size()), false);
      } else {
        bytes_ += static_cast<size_t>(length);
        changed_.notify_all();
      }
      return true;
    }
    bool WaitBytes(size_t bytes) {
      std::unique_lock<std::mutex> lock(lock_);
      return changed_.wait_for(lock, stallLimit_, [&] { return bytes_ >= bytes; });
    }
    void Reset() {
      std::lock_guard<std::mutex> guard(lock_);
      bytes_ = 0;
    }

   private:
    const bool serveBlocks_;
    const std::chrono::milliseconds stallLimit_;
    std::mutex lock_;
    std::condition_variable changed_;
    ITcpSession* session_ = nullptr;
    size_t bytes_ = 0;
    const std::string block_ = std::string(8 + 4096, 'b');
  };

  // The near end: counts the blocks that come back.
  class Source final : public ITcpClientNotify {
   public:
    explicit Source(std::chrono::milliseconds stallLimit) : stallLimit_(stallLimit) {}
    void OnConnect() override {}
    bool OnConnectReply(uint32_t, const char*, int) override {
      std::lock_guard<std::mutex> guard(lock_);
      ready_ = true;
      changed_.notify_all();
      return true;
    }
    bool OnReceive(const char*, int) override {
      std::lock_guard<std::mutex> guard(lock_);
      ++blocks_;
      changed_.notify_all();
      return true;
    }
    bool WaitReady() {
      std::unique_lock<std::mutex> lock(lock_);
      return changed_.wait_for(lock, stallLimit_, [&] { return ready_; });
    }
    bool WaitBlocks(size_t blocks) {
      std::unique_lock<std::mutex> lock(lock_);
      return changed_.wait_for(lock, stallLimit_, [&] { return blocks_ >= blocks; });
    }

   private:
    const std::chrono::milliseconds stallLimit_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool ready_ = false;
    size_t blocks_ = 0;
  };

  const bool pull_;
  Sink sink_;
  Source source_;
  ITcpServer* server_ = nullptr;
  ITcpClient* client_ = nullptr;
  uint16_t port_ = 0;
  size_t pulled_ = 0;
  std::string error_;
};

}  // namespace velotrix::bench
