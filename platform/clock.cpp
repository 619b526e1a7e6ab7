#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace velotrix::platform {
namespace {

// Never destroyed: the timer thread may still read the clock while the process exits.
union RealClockHolder {
  constexpr RealClockHolder() : clock() {}
  ~RealClockHolder() {}
  RealClock clock;
};
constinit RealClockHolder realClockHolder;
Clock* const realClock = &realClockHolder.clock;
// Release on install, acquire on read: a reader sees the clock fully built.
constinit std::atomic<Clock*> currentClock{&realClockHolder.clock};

Mutex listenersLock;
std::vector<std::function<void()>>* listeners VELOTRIX_GUARDED_BY(listenersLock) =
    nullptr;  // never freed

}  // namespace

// RealClock

uint64_t RealClock::MonotonicMicros() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

int64_t RealClock::WallMicros() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

void RealClock::SleepMicros(uint64_t micros) {
  if (micros == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

bool RealClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          uint64_t deadlineMicros, const std::function<bool()>& ready) {
  // A deadline beyond what steady_clock holds means "no deadline".
  constexpr uint64_t kFarMicros = uint64_t{1} << 62;
  if (deadlineMicros >= kFarMicros) {
    cv.wait(lock, ready);
    return true;
  }
  std::chrono::steady_clock::time_point deadline{std::chrono::microseconds(deadlineMicros)};
  return cv.wait_until(lock, deadline, ready);
}

// ManualClock

ManualClock::ManualClock(uint64_t startMicros, int64_t wallMicros)
    : nowMicros_(startMicros), wallMicros_(wallMicros) {}

ManualClock::~ManualClock() {
  {
    MutexLock guard(&mutex_);
    closing_ = true;
  }
  NotifyWaiters();
  MutexLock lock(&mutex_);
  lock.Wait(unpinnedCv_,
            [this]() VELOTRIX_REQUIRES(mutex_) { return waiters_.empty() && sleepers_ == 0; });
}

uint64_t ManualClock::MonotonicMicros() {
  MutexLock guard(&mutex_);
  return nowMicros_;
}

int64_t ManualClock::WallMicros() {
  MutexLock guard(&mutex_);
  return wallMicros_;
}

void ManualClock::SleepMicros(uint64_t micros) {
  MutexLock lock(&mutex_);
  if (micros == 0 || closing_) return;
  if (autoAdvance_) {
    lock.Unlock();
    Advance(micros);
    return;
  }
  uint64_t deadline = nowMicros_ + micros;
  ++sleepers_;
  lock.Wait(sleepCv_,
            [&]() VELOTRIX_REQUIRES(mutex_) { return nowMicros_ >= deadline || closing_; });
  --sleepers_;
  unpinnedCv_.notify_all();
}

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            uint64_t deadlineMicros, const std::function<bool()>& ready) {
  if (ready()) return true;
  // Registered while the caller's lock is held, so an Advance that follows our time check
  // cannot notify before we wait. Lock order: the caller's mutex, then mutex_.
  std::list<Waiter>::iterator self;
  {
    MutexLock guard(&mutex_);
    if (closing_ || nowMicros_ >= deadlineMicros) return false;
    self = waiters_.insert(waiters_.end(), Waiter{lock.mutex(), &cv});
  }
  auto expired = [&] {
    MutexLock guard(&mutex_);
    return closing_ || nowMicros_ >= deadlineMicros;
  };
  while (!ready() && !expired()) cv.wait(lock);
  // Leaving needs the caller's lock released: an Advance pinning this waiter may be about to
  // take it.
  lock.unlock();
  {
    MutexLock own(&mutex_);
    own.Wait(unpinnedCv_, [&] { return self->pins == 0; });
    waiters_.erase(self);
    // Notified under mutex_: once it is released the destructor may free this clock.
    unpinnedCv_.notify_all();
  }
  lock.lock();
  return ready();
}

bool ManualClock::SleepUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             uint64_t deadlineMicros, const std::function<bool()>& ready) {
  if (ready()) return true;
  bool autoAdvance;
  uint64_t aheadMicros = 0;
  {
    MutexLock guard(&mutex_);
    autoAdvance = autoAdvance_;
    if (nowMicros_ < deadlineMicros) aheadMicros = deadlineMicros - nowMicros_;
  }
  if (!autoAdvance) return WaitUntil(lock, cv, deadlineMicros, ready);
  // Advance notifies waiters under their own locks, the caller's among them.
  lock.unlock();
  Advance(aheadMicros);
  lock.lock();
  return ready();
}

void ManualClock::Advance(uint64_t micros) {
  {
    MutexLock guard(&mutex_);
    nowMicros_ += micros;
    wallMicros_ += static_cast<int64_t>(micros);
  }
  NotifyWaiters();
}

void ManualClock::NotifyWaiters() {
  std::vector<Waiter*> pinned;
  {
    MutexLock guard(&mutex_);
    for (Waiter& waiter : waiters_) {
      ++waiter.pins;
      pinned.push_back(&waiter);
    }
  }
  sleepCv_.notify_all();
  for (Waiter* waiter : pinned) {
    // Taking the waiter's mutex orders this notify after its check of the time.
    { std::lock_guard<std::mutex> guard(*waiter->mutex); }
    waiter->cv->notify_all();
  }
  {
    MutexLock guard(&mutex_);
    for (Waiter* waiter : pinned) --waiter->pins;
    unpinnedCv_.notify_all();
  }
}

void ManualClock::SetWallMicros(int64_t wallMicros) {
  MutexLock guard(&mutex_);
  wallMicros_ = wallMicros;
}

void ManualClock::SetAutoAdvance(bool on) {
  MutexLock guard(&mutex_);
  autoAdvance_ = on;
}

int ManualClock::BlockedThreads() {
  MutexLock guard(&mutex_);
  return sleepers_ + static_cast<int>(waiters_.size());
}

// Current clock

Clock& CurrentClock() { return *currentClock.load(std::memory_order_acquire); }

Clock* SetCurrentClock(Clock* clock) {
  Clock* previous =
      currentClock.exchange(clock != nullptr ? clock : realClock, std::memory_order_acq_rel);
  std::vector<std::function<void()>> toCall;
  {
    MutexLock guard(&listenersLock);
    if (listeners != nullptr) toCall = *listeners;
  }
  for (auto& listener : toCall) listener();
  return previous == realClock ? nullptr : previous;
}

void AddClockReplacedListener(std::function<void()> listener) {
  MutexLock guard(&listenersLock);
  if (listeners == nullptr) listeners = new std::vector<std::function<void()>>();
  listeners->push_back(std::move(listener));
}

uint32_t TickCountMs() { return static_cast<uint32_t>(CurrentClock().MonotonicMicros() / 1000); }

uint32_t MultimediaTimeMs() { return TickCountMs(); }

int64_t PerformanceCounter() { return static_cast<int64_t>(CurrentClock().MonotonicMicros()); }

int64_t PerformanceFrequency() { return 1000000; }

uint64_t MonotonicMicros() { return CurrentClock().MonotonicMicros(); }

uint32_t ClaimFreshId(uint32_t counter) {
  static constinit std::atomic<uint32_t> last{0};
  uint32_t previous = last.load(std::memory_order_relaxed);
  for (;;) {
    uint32_t candidate = counter;
    // Not ahead of the last id (the same reading, or one the circle has not passed yet).
    if (previous != 0 && static_cast<int32_t>(candidate - previous) <= 0) candidate = previous + 1;
    if (candidate == 0) candidate = 1;
    if (last.compare_exchange_weak(previous, candidate, std::memory_order_relaxed)) {
      return candidate;
    }
  }
}

int64_t UnixTimeSeconds() {
  int64_t micros = CurrentClock().WallMicros();
  // Floor division: a time before 1970 still rounds down, as time() would.
  return micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
}

int64_t UnixTimeMillis() {
  int64_t micros = CurrentClock().WallMicros();
  return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

void SleepMs(uint32_t ms) { CurrentClock().SleepMicros(uint64_t{ms} * 1000); }

Result<std::tm> ToLocalTime(int64_t unixSeconds) {
  std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) {
    return Status::Error("local time of " + std::to_string(unixSeconds) + " is out of range");
  }
  return local;
}

Result<int64_t> FromLocalTime(std::tm& local) {
  // mktime's -1 is also a valid time; an untouched tm_wday tells the error apart.
  local.tm_wday = -1;
  std::time_t time = mktime(&local);
  if (time == static_cast<std::time_t>(-1) && local.tm_wday == -1) {
    return Status::Error("local calendar time is out of range");
  }
  return static_cast<int64_t>(time);
}

}  // namespace velotrix::platform
