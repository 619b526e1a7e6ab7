#include "public/crit_sec.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Re-entry is what these tests check; the lock analysis does not model it.
void TakeTwiceLeaveTwice(CCritSec& lock) VELOTRIX_NO_THREAD_SAFETY_ANALYSIS {
  lock.Lock();
  lock.Lock();  // re-entry does not block
  lock.Unlock();
  lock.Unlock();  // left as often as taken: free for others
}

TEST(CCritSec, HolderTakesItAgainAndLeavesItTwice) {
  CCritSec lock;
  TakeTwiceLeaveTwice(lock);
  bool taken = false;
  std::thread([&] {
    CAutoLock guard(&lock);
    taken = true;
  }).join();
  EXPECT_TRUE(taken);
}

TEST(CAutoLock, GuardsOneBlockAcrossThreads) {
  CCritSec lock;
  int counter = 0;
  auto work = [&]() VELOTRIX_NO_THREAD_SAFETY_ANALYSIS {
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
