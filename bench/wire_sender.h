// WireSender: a plain client of the wire protocol for the benchmarks that drive a velotrix-host
// with bursts: a loopback socket, the stream framing and the scrambled frames, logged in as one
// user, who writes chat messages "b<n>" as fast as the server reads them, and a few other
// packets. A thread of its own reads what the server sends, so that the server never waits on
// it. One thread calls the methods.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uplinker/wire/c2s_frame.h"

namespace velotrix::bench {

class WireSender {
 public:
  // Connects to velotrix-server on 127.0.0.1:`port`; LogIn says whether it did.
  WireSender(uint16_t port, FrameKey key);
  ~WireSender();
  WireSender(const WireSender&) = delete;
  WireSender& operator=(const WireSender&) = delete;

  // Opens the stream and logs in; false when the server does not accept the user within 30 s.
  bool LogIn(const std::string& name, const std::string& password);
  // Messages "b<first>" .. "b<last>" from `self` to `to`, written in chunks as fast as the
  // server reads.
  bool SendBurst(uint32_t self, uint32_t to, long first, long last);
  // Uploads an empty file `name` for `to` to the file service (the offer is sent apart, by
  // OfferFile); the server's name of its copy, or empty when it refused or did not answer.
  std::string UploadEmptyFile(uint32_t to, const std::string& name);
  // The offer of an uploaded file (`localName`, the server's name of its copy) to `to`.
  bool OfferFile(uint32_t to, const std::string& name, const std::string& localName);
  // An audio call request from `self` to `to`, as the call command sends it.
  bool CallAudio(uint32_t self, uint32_t to);

 private:
  static constexpr int kNoAnswer = -1000000;

  void AppendPacket(std::string* out, const std::string& text) const;
  bool WriteAll(const std::string& bytes);
  // Frames the server's stream throughout and decodes its messages only while an answer is
  // awaited (the login's, an upload's), so that a burst's acknowledgements cost no decoding.
  void Read();
  void Decoded(const C2SPacket& packet);

  const FrameKey key_;
  int socket_ = -1;
  std::thread reader_;
  std::atomic<int> loginRet_{kNoAnswer};
  std::atomic<bool> ended_{false};
  std::atomic<bool> decoding_{true};  // until the login's answer; again while an upload waits
  std::mutex uploadLock_;
  bool uploadAnswered_ = false;  // guarded by uploadLock_
  std::string uploadedName_;     // guarded by uploadLock_; empty when refused
};

// The numbers of the texts "b<n>" quoted on a host's line: `"b1", "b2"` -> {1, 2}.
std::vector<long> BurstNumbersOf(const std::string& line);

}  // namespace velotrix::bench
