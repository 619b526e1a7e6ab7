// UseGate: the calls into an object that other threads reach by a pointer they were handed, counted
// so that the object's end waits for them. The call channels are made and ended on the Switch's
// thread while the user-interface program opens the camera and starts playing on its own, with the
// pointer it was given: each interface call of theirs is a use (UseScope), and Release ends the
// gate before it closes anything. A use refused by an ended gate does nothing. Safe from any
// thread.
#pragma once

#include <condition_variable>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace velotrix::peerworks {

class UseGate {
 public:
  UseGate() = default;
  UseGate(const UseGate&) = delete;
  UseGate& operator=(const UseGate&) = delete;

  // A use begins: true until End begins; the caller calls Leave once done.
  bool Enter();
  void Leave();
  // Refuses every use from now on and returns once the uses under way have left. Not from inside
  // a use of the calling thread (it would wait for itself).
  void End();
  bool HasEnded();
  // Uses under way, and Ends waiting for them: for tests of the wait.
  int UsesUnderWay();
  int EndsWaiting();

 private:
  platform::Mutex lock_;
  std::condition_variable left_;  // a use left
  int uses_ VELOTRIX_GUARDED_BY(lock_) = 0;
  int endsWaiting_ VELOTRIX_GUARDED_BY(lock_) = 0;
  bool hasEnded_ VELOTRIX_GUARDED_BY(lock_) = false;
};

// One use of a gate for the span of a block; false (and nothing held) when the gate has ended.
class UseScope {
 public:
  explicit UseScope(UseGate& gate) : gate_(gate), entered_(gate.Enter()) {}
  ~UseScope() {
    if (entered_) gate_.Leave();
  }
  UseScope(const UseScope&) = delete;
  UseScope& operator=(const UseScope&) = delete;

  explicit operator bool() const { return entered_; }

 private:
  UseGate& gate_;
  const bool entered_;
};

}  // namespace velotrix::peerworks
