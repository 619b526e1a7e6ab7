#include "platform/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/wait_until.h"

namespace velotrix::platform {
namespace {

using velotrix::testing::ScopedManualClock;

TEST(ClaimFreshId, TakesAReadingAheadOfTheLastIdElseTheNextNumber) {
  // The record is the process's: every step is relative to an id claimed here.
  const uint32_t base = ClaimFreshId(0x10000000);
  EXPECT_EQ(ClaimFreshId(base), base + 1);                          // the same reading
  EXPECT_EQ(ClaimFreshId(base - 100), base + 2);                    // a reading behind
  EXPECT_EQ(ClaimFreshId(base + 1000), base + 1000);                // ahead: taken as is
  EXPECT_EQ(ClaimFreshId(base + 1000 + 0x90000000u), base + 1001);  // more than half ahead
  // Across the circle's end, never 0.
  for (uint32_t last = base + 1001; last < 0xC0000000u || last > 0xF0000000u;) {
    last = ClaimFreshId(last + 0x20000000u);  // steps shorter than the window
  }
  ASSERT_EQ(ClaimFreshId(0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(ClaimFreshId(0xFFFFFFFFu), 1u);
  EXPECT_EQ(ClaimFreshId(0), 2u);
}

TEST(ClaimFreshId, ThreadsClaimingOneReadingGetDistinctIds) {
  constexpr int kThreads = 4;
  constexpr int kClaims = 2000;
  std::vector<std::vector<uint32_t>> ids(kThreads);
  const uint32_t reading = ClaimFreshId(0x20000000);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t, reading] {
      for (int i = 0; i < kClaims; ++i) ids[t].push_back(ClaimFreshId(reading));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uint32_t> all;
  for (const auto& some : ids) all.insert(some.begin(), some.end());
  EXPECT_EQ(all.size(), size_t{kThreads} * kClaims);
}

TEST(ManualClock, TickCountWrapsAt32Bits) {
  ScopedManualClock clock(ScopedManualClock::MicrosAtTick(0xFFFFFF00u));
  uint32_t start = TickCountMs();
  EXPECT_EQ(start, 0xFFFFFF00u);
  clock.AdvanceMs(0x200);
  uint32_t now = TickCountMs();
  EXPECT_EQ(now, 0x100u);
  // Unsigned 32-bit differences stay right across the wrap.
  EXPECT_EQ(static_cast<uint32_t>(now - start), 0x200u);
  EXPECT_EQ(MultimediaTimeMs(), now);
  // The wide clocks do not wrap.
  EXPECT_GT(MonotonicMicros(), uint64_t{0xFFFFFFFFu} * 1000);
}

TEST(ManualClock, TimeMovesOnlyWhenAdvanced) {
  ScopedManualClock clock;
  int64_t wall = UnixTimeSeconds();
  int64_t counter = PerformanceCounter();
  EXPECT_EQ(wall, 1700000000);
  EXPECT_EQ(UnixTimeMillis(), 1700000000000);
  clock.AdvanceMs(2500);
  EXPECT_EQ(UnixTimeSeconds(), wall + 2);
  EXPECT_EQ(PerformanceCounter() - counter, 2500 * PerformanceFrequency() / 1000);
  clock.Clock().SetWallMicros(-1500000);  // a clock set back before 1970
  EXPECT_EQ(UnixTimeSeconds(), -2);
}

TEST(ManualClock, SleepWaitsUntilAdvancedPastItsDeadline) {
  ScopedManualClock clock;
  std::atomic<bool> woke{false};
  int before = clock.Clock().BlockedThreads();
  std::thread sleeper([&] {
    SleepMs(100);
    woke = true;
  });
  EXPECT_TRUE(clock.AwaitBlocked(before + 1));
  clock.AdvanceMs(99);
  EXPECT_FALSE(woke);
  clock.AdvanceMs(1);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(ManualClock, AutoAdvanceSleepsAtFullSpeed) {
  ScopedManualClock clock;
  clock.SetAutoAdvance(true);
  uint32_t start = TickCountMs();
  for (int i = 0; i < 1000; ++i) SleepMs(10);
  EXPECT_EQ(TickCountMs() - start, 10000u);
}

TEST(ManualClock, DestructionWakesSleepers) {
  std::optional<ManualClock> clock(std::in_place);
  ManualClock* raw = &*clock;
  std::thread sleeper([raw] { raw->SleepMicros(1000000); });
  EXPECT_TRUE(velotrix::testing::WaitUntil([raw] { return raw->BlockedThreads() >= 1; }));
  clock.reset();  // wakes the sleeper and waits until it has left
  sleeper.join();
}

TEST(Event, TimedWaitEndsOnlyWhenTheClockReachesTheDeadline) {
  ScopedManualClock clock;
  Event event(EventMode::kManualReset, false);
  std::atomic<int> result{-1};
  int before = clock.Clock().BlockedThreads();
  std::thread waiter([&] { result = event.WaitFor(100) ? 1 : 0; });
  EXPECT_TRUE(clock.AwaitBlocked(before + 1));
  clock.AdvanceMs(99);
  EXPECT_EQ(result, -1);
  clock.AdvanceMs(1);
  waiter.join();
  EXPECT_EQ(result, 0);
}

TEST(Event, SetWakesTimedAndUntimedWaiters) {
  ScopedManualClock clock;
  Event event(EventMode::kManualReset, false);
  std::atomic<int> woken{0};
  std::thread timed([&] { woken += event.WaitFor(1000) ? 1 : 0; });
  std::thread untimed([&] {
    event.Wait();
    ++woken;
  });
  event.Set();
  timed.join();
  untimed.join();
  EXPECT_EQ(woken, 2);
  EXPECT_TRUE(event.IsSet());  // manual reset stays set
}

TEST(Event, AutoResetIsConsumedByOneWait) {
  Event event(EventMode::kAutoReset, true);
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.WaitFor(0));
  event.Set();
  event.Wait();
  EXPECT_FALSE(event.IsSet());
}

// A loop's sleep that its event cuts short: on a clock that runs by itself it moves the clock as a
// sleep would, unless the event is set; on a standing clock it ends at Set.
TEST(Event, SleepForIsASleepThatTheEventCutsShort) {
  ScopedManualClock clock;
  Event event(EventMode::kAutoReset, false);
  clock.SetAutoAdvance(true);
  uint32_t start = TickCountMs();
  EXPECT_FALSE(event.SleepFor(100));
  EXPECT_EQ(TickCountMs() - start, 100u);
  event.Set();
  EXPECT_TRUE(event.SleepFor(100));
  EXPECT_EQ(TickCountMs() - start, 100u);

  clock.SetAutoAdvance(false);
  std::atomic<int> result{-1};
  int before = clock.Clock().BlockedThreads();
  std::thread sleeper([&] { result = event.SleepFor(100) ? 1 : 0; });
  EXPECT_TRUE(clock.AwaitBlocked(before + 1));
  clock.AdvanceMs(99);
  event.Set();
  sleeper.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(TickCountMs() - start, 199u);
}

// Sets TZ for one test and puts it back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

TEST(LocalTime, ConvertsBothWaysInTheProcessZone) {
  ScopedTimeZone zone("CST-8");  // UTC+8
  Result<std::tm> local = ToLocalTime(852048001);
  ASSERT_TRUE(local.ok()) << local.message();
  EXPECT_EQ(local->tm_year, 97);
  EXPECT_EQ(local->tm_mon, 0);
  EXPECT_EQ(local->tm_mday, 1);
  EXPECT_EQ(local->tm_hour, 0);
  EXPECT_EQ(local->tm_sec, 1);
  // mktime normalises: the 32nd of December is the 1st of January.
  std::tm calendar{};
  calendar.tm_year = 96;
  calendar.tm_mon = 11;
  calendar.tm_mday = 32;
  calendar.tm_sec = 1;
  calendar.tm_isdst = -1;
  Result<int64_t> seconds = FromLocalTime(calendar);
  ASSERT_TRUE(seconds.ok()) << seconds.message();
  EXPECT_EQ(*seconds, 852048001);
  EXPECT_EQ(calendar.tm_mday, 1);
}

}  // namespace
}  // namespace velotrix::platform
