// C2SSendQueue: the packets waiting to go to the server, oldest first, written one per call as
// scrambled frames through the connection. Push* and Wake may be called from any thread; SendNext
// and WaitUntil from the connection's worker only. The list is touched under its own lock, one
// list operation at a time; encoding and sending happen outside it. A packet pushed while nothing
// waits and nothing is being sent goes from the pushing thread at once (SendFrameNow), sparing a
// hand-off to the worker per packet (a transfer's block, a block request); every other push, and
// one the connection cannot take at once, signals the worker. One frame is handed over at a time,
// so frames leave in the order they were pushed.
// The connection lets the library hold a bounded number of frames; the packets beyond wait here,
// in order, each as its frame: a burst's acknowledgements wait in a fraction of the memory their
// packets take. A message of the user's (PushUserMessage) outlives Clear: it is held, in order,
// until ResumeHeld queues it again or DropHeld gives it up; one pushed while others are held is
// held behind them, so that the user's messages leave in the order typed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "c2s_link.h"
#include "platform/thread_annotations.h"
#include "platform/work_signal.h"
#include "public/crit_sec.h"
#include "request_encoder.h"
#include "uplinker/c2s_connection.h"
#include "uplinker/wire/c2s_frame.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix {

class ICacheData;

class C2SSendQueue {
 public:
  enum class Outcome {
    kEmpty,         // nothing was queued
    kSent,          // the oldest packet went out
    kWaitsForLink,  // the connection is down, or its login has not gone yet: the packet stays
                    // first in line (behind a waiting login)
    kDropped,  // gone: it cannot travel at all (no frame, refused by the library), it is the login
               // of a connection that is gone, or the queue was cleared while it was being sent
    kFull,     // the library holds its bound of frames: the packet stays first in line until it
               // has written some
  };

  // `owner` and `caches` are borrowed and outlive the queue.
  C2SSendQueue(C2SLink* owner, ICacheData* caches, const FrameKey& key);

  // Builds the request with the request encoder now (an index without a builder gives the empty
  // packet, sent as 00 00 00 01 00) and appends its frame.
  void PushRequest(int command, const std::string& payload);
  // Sends the packet's frame at once when nothing waits before it and the connection takes it;
  // else appends it.
  void PushPacket(const C2SPacket& packet);
  // PushRequest for a message of the user's: `notice` is what the user interface is told should
  // it be given up unsent (DropHeld). While messages are held it is held behind them.
  void PushUserMessage(int command, const std::string& payload, UnsentNotice notice);
  // The login of the connection numbered `connection` that has just become ready (command C2S_LOGIN
  // of `loginRequest`; see LoginTurn): it goes before every packet queued while the connection was
  // down, and replaces a login of an earlier connection that never left.
  void PushSessionLogin(const std::string& loginRequest, uint64_t connection);
  // Sends the oldest packet; see Outcome.
  Outcome SendNext();
  // Deletes every queued packet but the user's messages, which are held in order (one being
  // handed to the connection right now joins them should it come back); another packet being
  // handed over right now is not put back. Every message held then counts as set aside.
  void Clear();
  // The held messages go to the end of the queue, in order.
  void ResumeHeld();
  // The messages set aside by Clear are given up: their notices, oldest first. Those pushed behind
  // them since go to the end of the queue, in order.
  std::vector<UnsentNotice> DropHeld();
  // The notices of the messages set aside, oldest first; they stay.
  std::vector<UnsentNotice> HeldNotices();
  // The notices of every message of the user's not yet handed to the connection: the held ones,
  // the one being handed over right now (it may come back) and those queued.
  std::vector<UnsentNotice> UnsentNotices();
  // Clear, DropHeld, and every later push is ignored.
  void Shutdown();
  size_t Count();
  // Count and the packet SendNext is handing to the library right now, if any.
  size_t Unsent();
  // Messages held (set aside by Clear, and pushed behind them since).
  size_t HeldCount();
  // The notices of the user's messages dropped because they cannot travel at all (no frame, or
  // one the library refuses), oldest first, since the last call.
  std::vector<UnsentNotice> TakeDropped();

  // The worker's wait between passes: blocks until a push or Wake since the previous wait
  // returned, or until the process clock reaches `deadlineMicros` (platform::kNoDeadline: none).
  // True when signalled.
  bool WaitUntil(uint64_t deadlineMicros) { return signal_.WaitUntil(deadlineMicros); }
  // Ends the worker's wait as a push would.
  void Wake() { signal_.Notify(); }

 private:
  struct Entry {
    uint64_t loginOf = 0;  // the connection whose login this is; 0 for any other packet
    std::string frame;     // the scrambled packet; empty when it has no frame
    std::optional<UnsentNotice> notice;  // set for a message of the user's
  };

  void Append(Entry entry);
  // Hands `entry` to the connection from this thread when nothing waits or is being sent; it is
  // sent, dropped or put first in line. False, with `entry` untouched, when others go first.
  bool MaybeSendNow(Entry* entry);
  // Puts a frame that could not go back first in line (behind a waiting login); false when it
  // is dropped instead: cleared since `clearCount`, shut down, or a stale login.
  bool PutBackLocked(Entry entry, uint64_t clearCount) VELOTRIX_REQUIRES(lock_);
  // A packet that goes nowhere: a user's message leaves its notice for TakeDropped.
  void NoteDroppedLocked(Entry* entry) VELOTRIX_REQUIRES(lock_);

  C2SLink* const owner_;
  C2SRequestEncoder encoder_;
  const FrameKey key_;
  CCritSec lock_;
  std::deque<Entry> entries_ VELOTRIX_GUARDED_BY(lock_);
  // The user's messages held, oldest first; heldBeforeClear_ of them were held before the last
  // Clear (a message under way then comes back in between); the first setAside_ were set aside by
  // a Clear, the rest pushed behind them since.
  std::deque<Entry> held_ VELOTRIX_GUARDED_BY(lock_);
  size_t heldBeforeClear_ VELOTRIX_GUARDED_BY(lock_) = 0;
  size_t setAside_ VELOTRIX_GUARDED_BY(lock_) = 0;
  std::vector<UnsentNotice> dropped_ VELOTRIX_GUARDED_BY(lock_);
  // Clear calls so far: a packet taken before a Clear is not put back after it.
  uint64_t clearCount_ VELOTRIX_GUARDED_BY(lock_) = 0;
  bool isShutDown_ VELOTRIX_GUARDED_BY(lock_) = false;
  // A frame is being handed to the connection (by the worker or a pusher): no other starts, and
  // the pusher signals the worker afterwards when packets wait.
  bool isSending_ VELOTRIX_GUARDED_BY(lock_) = false;
  // The notice of the frame being handed over, when it is a message of the user's.
  std::optional<UnsentNotice> sendingNotice_ VELOTRIX_GUARDED_BY(lock_);
  // Notified by each push and by Wake; a returning wait consumes it.
  platform::WorkSignal signal_;
};

}  // namespace velotrix
