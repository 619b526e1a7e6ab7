#include "parked_frames.h"

#include <utility>

#include "platform/clock.h"

namespace velotrix {
namespace {

size_t BytesOf(const ParkedFrame& frame) {
  return frame.text.size() + frame.attachment.size() + kParkedFrameEntryBytes;
}

}  // namespace

ParkedFrames::ParkedFrames(Handler handler, RoomWait waitForRoom, size_t byteCap)
    : handler_(std::move(handler)), waitForRoom_(std::move(waitForRoom)), byteCap_(byteCap) {}

ParkedFrames::~ParkedFrames() {
  {
    platform::MutexLock lock(&lock_);
    SetStopRequested(true);
  }
  parkedCv_.notify_all();
  handedCv_.notify_all();
  Stop();
}

bool ParkedFrames::IsEmpty() {
  platform::MutexLock lock(&lock_);
  return frames_.empty();
}

size_t ParkedFrames::Count() {
  platform::MutexLock lock(&lock_);
  return frames_.size();
}

size_t ParkedFrames::Bytes() {
  platform::MutexLock lock(&lock_);
  return bytes_;
}

void ParkedFrames::Park(ParkedFrame frame, const std::function<bool()>& giveUp) {
  platform::MutexLock lock(&lock_);
  while (bytes_ >= byteCap_ && !IsEnding()) {
    if (giveUp && giveUp()) break;
    const uint64_t deadline =
        platform::MonotonicMicros() + uint64_t{kParkedFrameGiveUpPollMs} * 1000;
    platform::CurrentClock().WaitUntil(lock.Native(), handedCv_, deadline, [this] {
      lock_.AssertHeld();
      return bytes_ < byteCap_ || IsEnding();
    });
  }
  if (!threadStarted_) {
    threadStarted_ = Start();
    if (!threadStarted_) {
      // No thread: the frame goes the way it went before there was parking, on this thread.
      lock.Unlock();
      const bool sessionEnds = sessionEnding_.load(std::memory_order_acquire);
      if (!sessionEnds) waitForRoom_([&] { return IsEnding() || (giveUp && giveUp()); });
      (void)handler_(frame, sessionEnds);
      lock.Lock();
      return;
    }
  }
  bytes_ += BytesOf(frame);
  frames_.push_back(std::move(frame));
  parkedCv_.notify_one();
}

void ParkedFrames::BeginSessionEnd() {
  {
    platform::MutexLock lock(&lock_);
    sessionEnding_.store(true, std::memory_order_release);
  }
  handedCv_.notify_all();
  parkedCv_.notify_all();
}

void ParkedFrames::EndSession() {
  BeginSessionEnd();
  platform::MutexLock lock(&lock_);
  lock.Wait(handedCv_, [this] {
    lock_.AssertHeld();
    return frames_.empty() || IsStopRequested();
  });
  sessionEnding_.store(false, std::memory_order_release);
}

void ParkedFrames::Run() {
  platform::MutexLock lock(&lock_);
  for (;;) {
    lock.Wait(parkedCv_, [this] {
      lock_.AssertHeld();
      return !frames_.empty() || IsStopRequested();
    });
    if (IsStopRequested()) return;
    // Stays in place while frames are added behind it, and only this thread removes it.
    const ParkedFrame& oldest = frames_.front();
    lock.Unlock();
    // Outside the lock: the wait may take as long as the store is stuck, and the receive thread
    // parks meanwhile.
    if (!IsEnding()) waitForRoom_([this] { return IsEnding(); });
    if (IsStopRequested()) {
      lock.Lock();
      return;
    }
    bool done = true;
    try {
      const bool sessionEnds = sessionEnding_.load(std::memory_order_acquire);
      done = handler_(oldest, sessionEnds) || sessionEnds;
    } catch (...) {
      // Out of memory for this frame: it is lost, the others go on.
    }
    lock.Lock();
    if (!done) {
      // Sent back: it stays first, and is handed over again after the spacing or at an end.
      const uint64_t retryAt = platform::MonotonicMicros() + uint64_t{kParkedFrameRetryMs} * 1000;
      platform::CurrentClock().WaitUntil(lock.Native(), parkedCv_, retryAt, [this] {
        lock_.AssertHeld();
        return IsEnding();
      });
      continue;
    }
    bytes_ -= BytesOf(oldest);
    frames_.pop_front();
    handedCv_.notify_all();
  }
}

}  // namespace velotrix
