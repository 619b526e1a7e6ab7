// The gate that holds a call channel's end until the calls of other threads under way are done.
#include "use_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/testing/wait_until.h"

namespace velotrix::peerworks {
namespace {

using velotrix::testing::WaitUntil;

// Two uses under way on other threads: End returns once both have left, and no use begins once
// it began, also on the thread of a use still under way.
TEST(UseGate, EndWaitsForTheUsesUnderWayAndRefusesTheRest) {
  UseGate gate;
  std::atomic<int> leave{0};  // uses told to leave
  auto use = [&](int order) {
    const UseScope scope(gate);
    ASSERT_TRUE(scope);
    while (leave.load() < order) std::this_thread::yield();
    EXPECT_FALSE(UseScope(gate));
  };
  std::thread first(use, 1);
  std::thread second(use, 2);
  ASSERT_TRUE(WaitUntil([&] { return gate.UsesUnderWay() == 2; }));
  std::atomic<bool> ended{false};
  std::thread end([&] {
    gate.End();
    ended.store(true);
  });
  ASSERT_TRUE(WaitUntil([&] { return gate.EndsWaiting() == 1; }));
  EXPECT_TRUE(gate.HasEnded());
  EXPECT_FALSE(gate.Enter());
  leave.store(1);
  first.join();
  EXPECT_EQ(gate.UsesUnderWay(), 1);
  EXPECT_FALSE(ended.load());
  leave.store(2);
  second.join();
  end.join();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(gate.UsesUnderWay(), 0);
  // An ended gate ends again at once.
  gate.End();
  EXPECT_FALSE(UseScope(gate));
}

}  // namespace
}  // namespace velotrix::peerworks
