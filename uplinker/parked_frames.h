// ParkedFrames: the chat frames the receive thread read while the store had no room, kept in memory
// in their text form and in arrival order, unacknowledged, until a thread of their own hands each
// to its handler as room comes. The oldest leaves only once it is handled, so nothing passes it:
// while any frame is parked (IsEmpty false) the receive thread parks every chat frame behind it.
// A byte cap bounds the memory: at the cap the receive thread waits for hand-overs, and what the
// server still has waits at the server. A handler may send the oldest back (a message whose copy
// check cannot tell yet): it stays first and is handed over again kParkedFrameRetryMs later, or
// at once with the session's end.
// Park, IsEmpty, Count and Bytes: the receive thread (one thread at a time); BeginSessionEnd and
// EndSession: the connection's owner, never the parking's thread; the handler and the room wait
// run on the parking's thread, one frame at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "public/thread.h"

namespace velotrix {

// The bytes of parked frames (text, attachment and kParkedFrameEntryBytes each) at which the
// receive thread waits for hand-overs: eight times the byte bound of the chat write queue
// (kMessageWriteByteBound, 8 MiB), about 150,000 short chat messages.
inline constexpr size_t kParkedFrameByteCap = size_t{64} << 20;
// The share of one frame's keeping counted beside its bytes.
inline constexpr size_t kParkedFrameEntryBytes = 64;
// How often a receive thread waiting at the cap asks whether to give up (platform clock).
inline constexpr uint32_t kParkedFrameGiveUpPollMs = 100;
// How long a frame its handler sent back waits before it is handed over again (platform clock).
inline constexpr uint32_t kParkedFrameRetryMs = 1000;

struct ParkedFrame {
  std::string text;        // the packet's text form (C2SPacket::ToText)
  std::string attachment;  // the packet's attachment; empty without one
};

class ParkedFrames final : private CThread {
 public:
  // Hands one frame over. `sessionEnds` is true from BeginSessionEnd until EndSession returns:
  // the store takes what it can and nothing is waited for. False sends the frame back, to be handed
  // over again (never while the session ends: every frame is done with then).
  using Handler = std::function<bool(const ParkedFrame& frame, bool sessionEnds)>;
  // Holds the parking's thread until the store has room, or until `giveUp` (asked as often as the
  // store asks its own) says so.
  using RoomWait = std::function<void(const std::function<bool()>& giveUp)>;

  // The thread starts with the first frame parked. `byteCap` above 0 (tests choose a small one).
  ParkedFrames(Handler handler, RoomWait waitForRoom, size_t byteCap = kParkedFrameByteCap);
  // Ends the thread once the frame in hand is done (its room wait or retry wait gives up); the
  // frames still parked are dropped unhandled.
  ~ParkedFrames() override;
  ParkedFrames(const ParkedFrames&) = delete;
  ParkedFrames& operator=(const ParkedFrames&) = delete;

  // Nothing is parked, the frame being handed over included.
  bool IsEmpty();
  // Parks `frame` behind every other. While the parked bytes are at the cap it first holds the
  // caller until hand-overs bring them below, the session ends, or `giveUp` (may be empty; asked
  // every kParkedFrameGiveUpPollMs) says so; the frame is parked then all the same. Should no
  // thread be had, the frame is handed over on the caller's thread after the room wait (and
  // whatever the handler answers, it is done with).
  void Park(ParkedFrame frame, const std::function<bool()>& giveUp);
  // The session ends: the waits of the cap, of the room and of a retry end now, and every frame
  // from now on is handed with `sessionEnds` true.
  void BeginSessionEnd();
  // BeginSessionEnd, then holds the caller until every parked frame has been handed over; the
  // next frame parked belongs to a new session.
  void EndSession();
  // Frames parked, the one being handed over included, and their bytes as the cap counts them.
  size_t Count();
  size_t Bytes();

 private:
  void Run() override;
  // Ends the waits: a session end or the destructor.
  bool IsEnding() const {
    return sessionEnding_.load(std::memory_order_acquire) || IsStopRequested();
  }

  const Handler handler_;
  const RoomWait waitForRoom_;
  const size_t byteCap_;

  platform::Mutex lock_;
  // Oldest first; the front stays while the thread hands it over (a deque keeps its elements in
  // place as frames are added behind).
  std::deque<ParkedFrame> frames_ VELOTRIX_GUARDED_BY(lock_);
  size_t bytes_ VELOTRIX_GUARDED_BY(lock_) = 0;
  bool threadStarted_ VELOTRIX_GUARDED_BY(lock_) = false;
  std::condition_variable parkedCv_;  // a frame parked, or an end: the thread's waits
  std::condition_variable handedCv_;  // a frame handed over, or an end: the cap's and EndSession's
  // Set under lock_ (waits see it with their predicates) and read by the room wait without it.
  std::atomic<bool> sessionEnding_{false};
};

}  // namespace velotrix
