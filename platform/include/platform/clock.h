// The one injectable clock: every "now", tick count and sleep of the system goes through
// CurrentClock(), so tests advance time instead of waiting. RealClock is the process default;
// ManualClock moves only when a test advances it. Clocks are safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>

#include "platform/export.h"
#include "platform/mutex.h"
#include "platform/status.h"

namespace velotrix::platform {

class VELOTRIX_EXPORT Clock {
 public:
  virtual ~Clock() = default;

  // Microseconds since an arbitrary origin (boot for the real clock); never goes back.
  virtual uint64_t MonotonicMicros() = 0;
  // Microseconds since 1970-01-01 UTC; may jump when the system time is set.
  virtual int64_t WallMicros() = 0;
  // Blocks the calling thread for `micros` of this clock's time.
  virtual void SleepMicros(uint64_t micros) = 0;
  // Waits on `cv` (with `lock` held on entry and on return, released while waiting, like
  // std::condition_variable::wait_until) until `ready()` or until MonotonicMicros() reaches
  // `deadlineMicros`. `ready` is called with the lock held. Returns ready(). Whoever makes
  // `ready` true must notify `cv` while or after changing the state under that lock.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         uint64_t deadlineMicros, const std::function<bool()>& ready) = 0;
  // A loop's sleep that work cuts short: as WaitUntil, but the clock treats it as a sleep (a
  // clock that runs by itself on sleeps does so here too). The default is WaitUntil.
  virtual bool SleepUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          uint64_t deadlineMicros, const std::function<bool()>& ready) {
    return WaitUntil(lock, cv, deadlineMicros, ready);
  }
};

// steady_clock, system_clock and real sleeps.
class VELOTRIX_EXPORT RealClock final : public Clock {
 public:
  constexpr RealClock() = default;
  uint64_t MonotonicMicros() override;
  int64_t WallMicros() override;
  void SleepMicros(uint64_t micros) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 uint64_t deadlineMicros, const std::function<bool()>& ready) override;
};

// A clock for tests: time moves only through Advance (wall time moves with it). A sleep waits
// until the clock has been advanced past its deadline; with auto-advance on, a sleep advances the
// clock by its own length and returns, so polling loops run at full speed, and a SleepUntil that
// is not ready at once advances the clock to its deadline (WaitUntil never advances it). Destroying
// the clock wakes every thread still sleeping or waiting on it (their waits return) and waits until
// they have left it.
class VELOTRIX_EXPORT ManualClock final : public Clock {
 public:
  // Monotonic time starts at 1000 s; wall time at 2023-11-14 22:13:20 UTC (1700000000 s).
  static constexpr uint64_t kDefaultStartMicros = 1000ull * 1000 * 1000;
  static constexpr int64_t kDefaultWallMicros = 1700000000ll * 1000 * 1000;

  explicit ManualClock(uint64_t startMicros = kDefaultStartMicros,
                       int64_t wallMicros = kDefaultWallMicros);
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  uint64_t MonotonicMicros() override;
  int64_t WallMicros() override;
  void SleepMicros(uint64_t micros) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 uint64_t deadlineMicros, const std::function<bool()>& ready) override;
  bool SleepUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  uint64_t deadlineMicros, const std::function<bool()>& ready) override;

  // Moves monotonic and wall time forward and wakes every sleep and wait whose deadline passed.
  void Advance(uint64_t micros);
  void AdvanceMs(uint64_t ms) { Advance(ms * 1000); }
  // Sets the wall time alone (a system time change); monotonic time stays.
  void SetWallMicros(int64_t wallMicros);
  void SetAutoAdvance(bool on);
  // Threads sleeping or waiting on this clock right now; tests wait for it before advancing.
  int BlockedThreads();

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    int pins = 0;  // Advance calls that are notifying this waiter right now
  };
  void NotifyWaiters();

  Mutex mutex_;
  std::condition_variable sleepCv_;     // sleeps wait here
  std::condition_variable unpinnedCv_;  // a waiter leaving, or a sleep ending
  uint64_t nowMicros_ VELOTRIX_GUARDED_BY(mutex_);
  int64_t wallMicros_ VELOTRIX_GUARDED_BY(mutex_);
  bool autoAdvance_ VELOTRIX_GUARDED_BY(mutex_) = false;
  bool closing_ VELOTRIX_GUARDED_BY(mutex_) = false;  // set by the destructor
  int sleepers_ VELOTRIX_GUARDED_BY(mutex_) = 0;
  std::list<Waiter> waiters_ VELOTRIX_GUARDED_BY(mutex_);  // nodes stay put while listed
};

// The process's current clock: the real clock unless a test installed another.
VELOTRIX_EXPORT Clock& CurrentClock();

// Installs `clock` (nullptr: the real clock) and returns the previous one. The timer queue follows
// the change at once; other threads must not be waiting on the old clock while it is replaced.
// `clock` must outlive its installation.
VELOTRIX_EXPORT Clock* SetCurrentClock(Clock* clock);

// Calls `listener` after each SetCurrentClock, on the thread that called it. For the timer
// queue; listeners stay for the life of the process.
VELOTRIX_EXPORT void AddClockReplacedListener(std::function<void()> listener);

// Installs a clock for one scope and puts the previous one back.
class VELOTRIX_EXPORT ScopedClock {
 public:
  explicit ScopedClock(Clock* clock) : previous_(SetCurrentClock(clock)) {}
  ~ScopedClock() { SetCurrentClock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// The clock sources of the system, all read from CurrentClock():
// GetTickCount: milliseconds of monotonic time, cut to 32 bits (wraps after 49.7 days).
VELOTRIX_EXPORT uint32_t TickCountMs();
// timeGetTime, the multimedia timer: the same millisecond count.
VELOTRIX_EXPORT uint32_t MultimediaTimeMs();
// The performance counter and its frequency (counts per second): monotonic microseconds.
VELOTRIX_EXPORT int64_t PerformanceCounter();
VELOTRIX_EXPORT int64_t PerformanceFrequency();
// Monotonic microseconds, full width.
VELOTRIX_EXPORT uint64_t MonotonicMicros();
// time(): whole seconds since 1970-01-01 UTC.
VELOTRIX_EXPORT int64_t UnixTimeSeconds();
// Milliseconds since 1970-01-01 UTC.
VELOTRIX_EXPORT int64_t UnixTimeMillis();
// Sleep: blocks for `ms` of the current clock's time; 0 only yields.
VELOTRIX_EXPORT void SleepMs(uint32_t ms);

// An id from a 32-bit counter reading that no earlier call in the process gave out: `counter`
// when it lies ahead of the last id (within half the counter's circle), else the last id + 1;
// never 0. The last id is one record for the whole process, whichever library asks (this library
// is shared). Any thread.
//   last 500: 700 -> 700; 500 -> 501; 300 -> 501.  No id yet: 42 -> 42.
VELOTRIX_EXPORT uint32_t ClaimFreshId(uint32_t counter);

// Local time (the TZ of the process) of `unixSeconds`, as localtime_r gives it; an error when the
// time cannot be represented.
VELOTRIX_EXPORT Result<std::tm> ToLocalTime(int64_t unixSeconds);
// mktime: the local calendar time `local` (fields normalised in place, as the C runtime does) as
// seconds since 1970; an error when it cannot be represented.
VELOTRIX_EXPORT Result<int64_t> FromLocalTime(std::tm& local);

}  // namespace velotrix::platform
