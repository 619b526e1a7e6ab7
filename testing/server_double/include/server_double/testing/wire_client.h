// WireClient: a client of the networking library that opens like the messenger, sends requests as
// scrambled frames and records every packet that comes back, for tests of the stand-in server (in
// process or as the program velotrix-server). Any thread may call it; Wait's condition runs with
// the recorder's lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/wait_until.h"
#include "sockyard/sockyard.h"
#include "uplinker/wire/c2s_frame.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix::server {

// Final: its connection starts in the constructor and calls back at once, before a derived
// class's part would be made.
class WireClient final : public ITcpClientNotify {
 public:
  // Connects to `address` ("127.1.16.146") and `port` at once; the opening goes out once the
  // connection is up.
  WireClient(const std::string& address, uint16_t port, const FrameKey& key) : key_(key) {
    client_ = CreateTcpClient(this, address.c_str(), port, 0, "", 0, "", "");
  }
  // Connects to 127.0.0.1:`port`, where an in-process server listens by default.
  WireClient(uint16_t port, const FrameKey& key) : WireClient("127.0.0.1", port, key) {}
  ~WireClient() {
    if (client_ != nullptr) client_.load()->Release();
  }
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  void OnConnect() override {
    // The control message [u32 BE code 0][u32 BE body length 0].
    const std::string opening(8, '\0');
    // Callbacks may start before CreateTcpClient has returned the client.
    while (client_ == nullptr) std::this_thread::yield();
    client_.load()->Send(opening.data(), static_cast<int>(opening.size()), true);
  }
  bool OnConnectReply(uint32_t, const char*, int) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++replies_;
    changed_.notify_all();
    return true;
  }
  bool OnReceive(const char* data, int length) override {
    std::lock_guard<std::mutex> guard(lock_);
    raw_.emplace_back(data, length);
    if (length > 1) packets_.push_back(DecodeFrame(data, length, key_));
    changed_.notify_all();
    return true;
  }
  void OnClose() override {
    std::lock_guard<std::mutex> guard(lock_);
    changed_.notify_all();
  }

  // False once the connection is closed (or the frame cannot be made).
  bool Send(const C2SPacket& packet) {
    const std::string frame = EncodeFrame(packet, key_);
    return client_.load()->Send(frame.data(), static_cast<int>(frame.size()), false);
  }
  // A packet of its text form: "<cmd=LOGIN><src=IM>...".
  bool SendText(const std::string& text) {
    C2SPacket packet;
    packet.ParseText(text);
    return Send(packet);
  }
  bool SendKeepAlive() { return client_.load()->Send("", 1, false); }
  bool IsClosed() { return client_.load()->IsClosed(); }

  // Waits until `condition`, evaluated with the recorder's lock held, holds; false when it does
  // not within `timeout` of real time.
  bool Wait(const std::function<bool()>& condition,
            std::chrono::milliseconds timeout = velotrix::testing::kWaitLimit) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, timeout, condition);
  }
  bool WaitForReply() {
    return Wait([this] { return replies_ > 0; });
  }
  bool WaitForPackets(size_t count) {
    return Wait([this, count] { return packets_.size() >= count; });
  }
  bool WaitForClose() {
    // IsClosed changes without a callback: poll it.
    return velotrix::testing::WaitUntil([this] { return client_.load()->IsClosed(); });
  }
  // For the condition of Wait, with the lock held: the packets so far.
  const std::vector<C2SPacket>& PacketsLocked() const { return packets_; }

  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> names;
    for (const C2SPacket& p : packets_) names.push_back(p.GetSrc() + " " + p.GetCmd());
    return names;
  }
  std::vector<C2SPacket> Packets() {
    std::lock_guard<std::mutex> guard(lock_);
    return packets_;
  }
  std::vector<std::string> Raw() {
    std::lock_guard<std::mutex> guard(lock_);
    return raw_;
  }
  int Replies() {
    std::lock_guard<std::mutex> guard(lock_);
    return replies_;
  }

 private:
  const FrameKey key_;
  std::atomic<ITcpClient*> client_{nullptr};
  std::mutex lock_;
  std::condition_variable changed_;
  int replies_ = 0;
  std::vector<std::string> raw_;
  std::vector<C2SPacket> packets_;
};

}  // namespace velotrix::server
