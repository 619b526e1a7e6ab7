#include "greeting_gate.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"

namespace velotrix {
namespace {

constexpr uint32_t kPeer = 0x0A000001;
constexpr uint32_t kOther = 0x0A000002;

// The gate as the hub drives it, on a manual clock: a greeting is looked at when the gate lets
// it, and a wrong one is then counted.
class GreetingGateTest : public ::testing::Test {
 protected:
  uint64_t NowMs() { return clock_.MonotonicMicros() / 1000; }
  bool Greet(uint32_t address, bool isRight) {
    if (!gate_.MayGreet(address, isRight, NowMs())) return false;
    if (!isRight) gate_.NoteWrong(address, NowMs());
    return true;
  }

  platform::ManualClock clock_;
  GreetingGate gate_;
};

// A stranger on the peer's own address sprays wrong ids every `sprayEveryMs` while the peer
// greets once a second with its live channel: the peer is taken every time.
TEST_F(GreetingGateTest, WrongGreetingsNeverHoldBackThePeersOwn) {
  for (const uint64_t sprayEveryMs : {1u, 100u, 500u, 1000u, 3000u}) {
    SCOPED_TRACE(sprayEveryMs);
    GreetingGate gate;
    platform::ManualClock clock;
    int taken = 0;
    for (uint64_t ms = 0; ms < 20000; ++ms) {
      const uint64_t nowMs = clock.MonotonicMicros() / 1000;
      if (ms % sprayEveryMs == 0 && gate.MayGreet(kPeer, false, nowMs))
        gate.NoteWrong(kPeer, nowMs);
      if (ms % 1000 == 500 && gate.MayGreet(kPeer, true, nowMs)) ++taken;
      clock.AdvanceMs(1);
    }
    EXPECT_EQ(taken, 20);
    EXPECT_EQ(gate.IsSlowed(kPeer, clock.MonotonicMicros() / 1000), sprayEveryMs <= 3000);
  }
}

// Each row is a run of greetings from one address: the gap before it, whether it names the
// peer's live channel, and whether it is looked at.
TEST_F(GreetingGateTest, WrongGreetingsSlowAnAddressForAMinute) {
  struct Step {
    uint64_t afterMs;
    bool isRight;
    bool isTaken;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    bool slowedAtEnd;
  };
  const Row rows[] = {
      {"two wrong ones do not slow", {{0, false, true}, {0, false, true}}, false},
      {"the third does", {{0, false, true}, {0, false, true}, {0, false, true}}, true},
      {"nor does any number of right ones",
       {{0, true, true}, {0, true, true}, {0, true, true}},
       false},
      {"the third slows: the next within the second waits",
       {{0, false, true},
        {0, false, true},
        {0, false, true},
        {999, false, false},
        {1, false, true}},
       true},
      {"the peer's own is taken while slowed",
       {{0, false, true}, {0, false, true}, {0, false, true}, {0, true, true}, {0, true, true}},
       true},
      {"wrong ones 10 s apart never slow",
       {{0, false, true}, {10000, false, true}, {10000, false, true}, {0, false, true}},
       false},
      {"each wrong one keeps it slowed a minute after it",
       {{0, false, true},
        {0, false, true},
        {0, false, true},
        {59999, false, true},
        {59999, false, true},
        {0, false, false}},
       true},
      {"a quiet minute ends the slowing",
       {{0, false, true},
        {0, false, true},
        {0, false, true},
        {60000, false, true},
        {0, false, true}},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GreetingGate gate;
    platform::ManualClock clock;
    for (size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = row.steps[i];
      clock.AdvanceMs(step.afterMs);
      const uint64_t nowMs = clock.MonotonicMicros() / 1000;
      bool taken = gate.MayGreet(kPeer, step.isRight, nowMs);
      if (taken && !step.isRight) gate.NoteWrong(kPeer, nowMs);
      EXPECT_EQ(taken, step.isTaken);
    }
    EXPECT_EQ(gate.IsSlowed(kPeer, clock.MonotonicMicros() / 1000), row.slowedAtEnd);
    EXPECT_FALSE(gate.IsSlowed(kOther, clock.MonotonicMicros() / 1000));
  }
}

// The 32-bit millisecond count wraps after 49.7 days; the gate's does not, so an address slowed
// that long ago is not slowed again.
TEST_F(GreetingGateTest, AnAddressSlowedLongAgoStaysFree) {
  for (int i = 0; i < 3; ++i) Greet(kPeer, false);
  ASSERT_TRUE(gate_.IsSlowed(kPeer, NowMs()));
  clock_.AdvanceMs(uint64_t{1} << 32);
  EXPECT_FALSE(gate_.IsSlowed(kPeer, NowMs()));
  EXPECT_TRUE(Greet(kPeer, false));
  EXPECT_TRUE(Greet(kPeer, false));
}

TEST_F(GreetingGateTest, FullTableForgetsQuietAddressesThenTheOldest) {
  // Every address slowed, the highest first: the oldest has the highest address.
  for (uint32_t i = 0; i < GreetingGate::kMaxAddresses; ++i) {
    const uint32_t address = 0x20000000 - i;
    for (int n = 0; n < 3; ++n) Greet(address, false);
    clock_.AdvanceMs(1);
  }
  ASSERT_EQ(gate_.Size(), GreetingGate::kMaxAddresses);
  const uint32_t oldest = 0x20000000;
  const uint32_t lowest = 0x20000000 - (GreetingGate::kMaxAddresses - 1);
  for (int n = 0; n < 3; ++n) Greet(kOther, false);
  EXPECT_EQ(gate_.Size(), GreetingGate::kMaxAddresses);
  EXPECT_FALSE(gate_.IsSlowed(oldest, NowMs()));
  EXPECT_TRUE(gate_.IsSlowed(lowest, NowMs()));
  EXPECT_TRUE(gate_.IsSlowed(kOther, NowMs()));
  // Once the slowing is over, a newcomer clears out every quiet entry at once.
  clock_.AdvanceMs(GreetingGate::kSlowForMs);
  Greet(kPeer, false);
  EXPECT_EQ(gate_.Size(), 1u);
}

}  // namespace
}  // namespace velotrix
