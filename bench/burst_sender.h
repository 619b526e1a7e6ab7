// What the burst benchmarks share: Alice as a plain client of the wire protocol (a loopback
// socket, the stream framing and the scrambled frames), who writes her messages "b1" .. "bN" as
// fast as the server reads them, and the numbers of those texts on a host's line. A WireSender is
// used by one thread at a time; its reader runs on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uplinker/wire/c2s_frame.h"

namespace velotrix::bench {

// The stream opens with a control message [u32 BE code][u32 BE length][body] each way; every
// later message is [u32 BE length][scrambled frame]. A thread reads what the server sends (the
// login's answer, then whatever comes) so that it never waits on her.
class WireSender {
 public:
  // Connects to 127.0.0.1:`port`; LogIn fails when that did not succeed.
  WireSender(uint16_t port, FrameKey key);
  ~WireSender();
  WireSender(const WireSender&) = delete;
  WireSender& operator=(const WireSender&) = delete;

  // Opens the stream and logs in; false when the server does not accept her.
  bool LogIn(const std::string& name, const std::string& password);

  // Messages "b<first>" .. "b<last>" from `self` to `to`, written in chunks as fast as the server
  // reads. With `markerEvery` above 0, a marker request follows every `markerEvery`-th message
  // ("b<k>" with k a multiple of it), whose answer says the server handled everything before it
  // (MarkersAnswered). False when the connection broke on the way.
  bool SendBurst(uint32_t self, uint32_t to, long first, long last, long markerEvery = 0);
  // Group messages "b<first>" .. "b<last>" to the group `groupId`, written as SendBurst writes,
  // each with the second it is written in as its time. False when the connection broke.
  bool SendGroupBurst(uint32_t groupId, long first, long last);
  // Answers to SendBurst's markers so far.
  long MarkersAnswered() const { return markersAnswered_.load(); }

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
  // awaited (the login's, an upload's, markers'), so that whatever else comes costs no decoding.
  void Read();
  void Decoded(const C2SPacket& packet);

  const FrameKey key_;
  int socket_ = -1;
  std::thread reader_;
  std::atomic<int> loginRet_{kNoAnswer};
  std::atomic<bool> ended_{false};
  std::atomic<bool> decoding_{true};  // until the login's answer; again while an answer waits
  std::atomic<bool> countingMarkers_{false};  // from a burst with markers on
  std::atomic<long> markersAnswered_{0};
  std::mutex uploadLock_;
  bool uploadAnswered_ = false;  // guarded by uploadLock_
  std::string uploadedName_;     // guarded by uploadLock_; empty when refused
};

// The numbers of the texts "b<n>" quoted on a line: `"b1" "b2"` -> {1, 2}.
std::vector<long> BurstNumbersOf(const std::string& line);

}  // namespace velotrix::bench
