#include "public/crit_sec.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CCritSec, HolderTakesItAgainAndLeavesItTwice) {
  CCritSec lock;
  lock.Lock();
  lock.Lock();  // re-entry does not block
  lock.Unlock();
  bool taken = false;
  lock.Unlock();  // left as often as taken: free for others
  std::thread([&] {
    CAutoLock guard(&lock);
    taken = true;
  }).join();
  EXPECT_TRUE(taken);
}

TEST(CAutoLock, GuardsOneBlockAcrossThreads) {
  CCritSec lock;
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      CAutoLock guard(&lock);
      CAutoLock nested(&lock);  // the nesting that the resume position file relies on
      ++counter;
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
