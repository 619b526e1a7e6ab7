/*
 * Checks that stamps written through one cache are read back by another after user.db is reopened,
 * and how calls behave without user.db.
 */
#include <gtest/gtest.h>

#include "cache/cache_last_chat_time_impl.h"
#include "stowbase/testing/contact_cache_test_support.h"

namespace velotrix {
namespace {

using LastChatTimeTest = testing::UserDbFixture;

TEST_F(LastChatTimeTest, TimesSurviveARestartAndMissingRowsReadZero) {
  {
    CacheLastChatTime cache(links_);
    int time = -1;
    ASSERT_TRUE(cache.GetLastTime1(&time));
    EXPECT_EQ(time, 0);
    // Id 1 is the row that GetLastTime1 reads, as the check after the reopening shows.
    cache.SetLastTime(1, 1700000000);
    cache.SetLastTime(4242, 1700000500);  // a chat group's messages
    // Id 77 was never written, yet the read succeeds and gives 0.
    ASSERT_TRUE(cache.GetLastTime(77, &time));
    EXPECT_EQ(time, 0);
  }
  ReopenUserDb();
  CacheLastChatTime cache(links_);
  int time = 0;
  ASSERT_TRUE(cache.GetLastTime1(&time));
  EXPECT_EQ(time, 1700000000);
  ASSERT_TRUE(cache.GetLastTime2(&time));
  EXPECT_EQ(time, 0);
  ASSERT_TRUE(cache.GetLastTime(4242, &time));
  EXPECT_EQ(time, 1700000500);
}

TEST_F(LastChatTimeTest, WithoutUserDbReadsFailAndLeaveTheOutput) {
  links_->userDb = nullptr;
  CacheLastChatTime cache(links_);
  // A value that no read would produce here, so any write to the output would show.
  int time = 7;
  EXPECT_FALSE(cache.GetLastTime1(&time));
  EXPECT_FALSE(cache.GetLastTime(3, &time));
  cache.SetLastTime(3, 9);
  EXPECT_EQ(time, 7);
}

}  // namespace
}  // namespace velotrix
