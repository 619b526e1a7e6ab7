// The temporary store: tickets from 0, redeeming with and without erase, unknown tickets.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "bus/temp_data_impl.h"

namespace velotrix {
namespace {

// The empty text still takes ticket 2: Put counts calls, not contents.
TEST(TempData, TicketsCountFromZero) {
  CTempData store;
  EXPECT_EQ(store.Put("a"), 0);
  EXPECT_EQ(store.Put("b"), 1);
  EXPECT_EQ(store.Put(""), 2);
  EXPECT_EQ(store.Get(1, false), "b");
}

TEST(TempData, GetWithoutEraseKeepsAndWithEraseRemoves) {
  CTempData store;
  // The explicit length 3 keeps the zero byte and the y. Built from the bare literal, the string
  // would end after x and the test could not show that zero bytes survive.
  const int ticket = store.Put(std::string("x\0y", 3));
  EXPECT_EQ(store.Get(ticket, false), std::string("x\0y", 3));
  EXPECT_EQ(store.Get(ticket, false), std::string("x\0y", 3));
  EXPECT_EQ(store.Get(ticket, true), std::string("x\0y", 3));
  EXPECT_EQ(store.Get(ticket, false), "");
  EXPECT_EQ(store.Put("next"), ticket + 1) << "tickets are not reused";
}

TEST(TempData, UnknownTicketGivesEmptyText) {
  CTempData store;
  // Ticket 0 is the first that Put would issue, but nothing has been put yet.
  EXPECT_EQ(store.Get(0, false), "");
  EXPECT_EQ(store.Get(-1, true), "");
}

TEST(TempData, ConcurrentPutsGetDistinctTicketsAndOneEraserWins) {
  CTempData store;
  constexpr int kThreads = 4;
  constexpr int kPuts = 1000;
  std::vector<std::vector<int>> tickets(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The outer vector is sized beforehand and each thread appends to its own inner one, so the
      // threads share only the store.
      for (int i = 0; i < kPuts; ++i) tickets[t].push_back(store.Put(std::to_string(t)));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int> all;
  for (int t = 0; t < kThreads; ++t) {
    for (int ticket : tickets[t]) {
      EXPECT_TRUE(all.insert(ticket).second) << "ticket " << ticket << " issued twice";
      EXPECT_EQ(store.Get(ticket, false), std::to_string(t));
    }
  }
  EXPECT_EQ(*all.begin(), 0);
  // 4 * 1000 distinct tickets from 0 to 3999 leave no gap.
  EXPECT_EQ(*all.rbegin(), kThreads * kPuts - 1);

  // Threads redeeming one ticket with erase: exactly one of them receives the text.
  const int contested = store.Put("once");
  // One slot for each thread, so the results need no lock.
  std::vector<std::string> got(kThreads);
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { got[t] = store.Get(contested, true); });
  }
  for (std::thread& thread : threads) thread.join();
  int winners = 0;
  // A thread that comes too late gets the empty text, which adds 0.
  for (const std::string& text : got) winners += text == "once" ? 1 : 0;
  EXPECT_EQ(winners, 1);
}

}  // namespace
}  // namespace velotrix
