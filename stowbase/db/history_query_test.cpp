// The shared history conventions: time texts both ways, search periods, keyword escapes, paging,
// day keys, display kinds, and the busy retry of the access objects.
#include "db/history_query.h"

#include <gtest/gtest.h>

#include <climits>

#include "db/db_access_util.h"
#include "litesql/except.h"
#include "stowbase/testing/history_db_test_support.h"

namespace velotrix {
namespace {

using testing::LocalMoment;

class HistoryQuery : public ::testing::Test {
 protected:
  testing::FixedLocalTime time_;
};

TEST_F(HistoryQuery, TimeTextsRoundTripInLocalTime) {
  const struct {
    int32_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 08:00:00"},
      {852048000, "1997-01-01 00:00:00"},
      {1700000000, "2023-11-15 06:13:20"},
      // Negative values are read as unsigned 32 bits, and come back as the same 32 bits.
      {-1, "2106-02-07 14:28:15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(history::TimeToText(c.seconds), c.text);
    EXPECT_EQ(history::TextToTime(c.text), c.seconds);
  }
  EXPECT_EQ(history::MomentToText(-28800), "1970-01-01 00:00:00");
}

// A text another program wrote, or an upgrade left, reads as the moment 0 and the rest of the view
// comes back.
TEST_F(HistoryQuery, TimeTextThatDoesNotReadIsMomentZero) {
  for (const char* text : {"", "garbage", "2023-13-01 00:00:00", "2023-11-00 00:00:00",
                           "2023-11-15 24:00:00", "2023-11-15 10:60:00", "2023-11-15 10:00:60",
                           "1899-12-31 23:59:59", "-2023-11-15 00:00:00"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(history::TextToTime(text), 0);
  }
  // Read at fixed places: a date alone is its midnight.
  EXPECT_EQ(history::TextToTime("2023-11-15"), LocalMoment(2023, 11, 15));
}

TEST_F(HistoryQuery, SearchPeriodsStartBackFromNow) {
  const struct {
    int64_t now;
    int32_t code;
    int64_t start;
  } cases[] = {
      {testing::kNow, 0, LocalMoment(1997, 1, 1)},
      {testing::kNow, 1, LocalMoment(2023, 11, 8, 6, 13, 20)},
      {testing::kNow, 2, LocalMoment(2023, 10, 15, 6, 13, 20)},
      {testing::kNow, 3, LocalMoment(2023, 8, 15, 6, 13, 20)},
      {testing::kNow, 4, LocalMoment(2022, 11, 15, 6, 13, 20)},
      {testing::kNow, 5, LocalMoment(2022, 11, 15, 6, 13, 20)},
      {testing::kNow, -1, LocalMoment(2022, 11, 15, 6, 13, 20)},
      // The week rolls back into February; three months from January into last October.
      {LocalMoment(2023, 3, 3, 9), 1, LocalMoment(2023, 2, 24, 9)},
      {LocalMoment(2023, 1, 20, 9), 3, LocalMoment(2022, 10, 20, 9)},
      // One year back from 29 February: 29 February rolls into 1 March.
      {LocalMoment(2024, 2, 29, 8), 4, LocalMoment(2023, 3, 1, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(history::MomentToText(c.now));
    SCOPED_TRACE(c.code);
    time_.SetNow(c.now);
    EXPECT_EQ(history::SearchPeriodStart(c.code), c.start);
  }
}

// A month step from the 29th to 31st stops at the shorter month's last day: rolled over (31 March
// minus a month is "31 February", which is 3 March), "last month" would search a few days only.
TEST_F(HistoryQuery, MonthStepsFromMonthEndsStopAtTheShorterMonthsLastDay) {
  const struct {
    int64_t now;
    int32_t code;
    int64_t start;
  } cases[] = {
      {LocalMoment(2023, 3, 31, 10), 2, LocalMoment(2023, 2, 28, 10)},
      {LocalMoment(2024, 3, 31, 10), 2, LocalMoment(2024, 2, 29, 10)},
      {LocalMoment(2023, 3, 29, 10), 2, LocalMoment(2023, 2, 28, 10)},
      {LocalMoment(2023, 5, 31, 12), 2, LocalMoment(2023, 4, 30, 12)},
      {LocalMoment(2023, 5, 31, 12), 3, LocalMoment(2023, 2, 28, 12)},
      {LocalMoment(2024, 3, 31, 10), 3, LocalMoment(2023, 12, 31, 10)},
      {LocalMoment(2023, 7, 31, 0), 3, LocalMoment(2023, 4, 30, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(history::TimeToText(static_cast<int32_t>(c.now)));
    SCOPED_TRACE(c.code);
    time_.SetNow(c.now);
    EXPECT_EQ(history::SearchPeriodStart(c.code), c.start);
  }
}

TEST_F(HistoryQuery, KeywordEscapesEveryPatternCharacter) {
  const struct {
    const char* keyword;
    const char* escaped;
  } cases[] = {
      {"abc", "abc"},
      {"12%", "12/%"},
      {"a_b", "a/_b"},
      {"x/y", "x//y"},
      {"[a](b)&", "/[a/]/(b/)/&"},
      // Bound as a parameter: an apostrophe needs no doubling.
      {"it's", "it's"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD%", "\xE4\xBD\xA0\xE5\xA5\xBD/%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(history::EscapeKeyword(c.keyword), c.escaped);
  }
}

// The caches turn a page into limit and offset; a page size of 0 runs no query: it would mean "no
// limit" for the page and a division by zero for the page of a message.
TEST_F(HistoryQuery, PagesOfSizeZeroRunNoQuery) {
  const struct {
    uint32_t page;
    int32_t pageSize;
    std::optional<history::PageWindow> window;
  } cases[] = {
      {1, 20, history::PageWindow{20, 0}},
      {3, 20, history::PageWindow{20, 40}},
      {0, 20, std::nullopt},
      {1, 0, std::nullopt},
      {2, -5, std::nullopt},
      {UINT32_MAX, 20, std::nullopt},
      {2, INT32_MAX, history::PageWindow{INT32_MAX, INT32_MAX}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.page << " x " << c.pageSize);
    const std::optional<history::PageWindow> window = history::PageToWindow(c.page, c.pageSize);
    ASSERT_EQ(window.has_value(), c.window.has_value());
    if (!window) continue;
    EXPECT_EQ(window->limit, c.window->limit);
    EXPECT_EQ(window->offset, c.window->offset);
  }
  const struct {
    int32_t position;
    int32_t pageSize;
    int32_t page;
  } positions[] = {{41, 20, 3}, {40, 20, 2}, {1, 1, 1}, {0, 20, 0}, {5, 0, 0}, {5, -1, 0}};
  for (const auto& c : positions) {
    SCOPED_TRACE(::testing::Message() << c.position << " / " << c.pageSize);
    EXPECT_EQ(history::PageOfPosition(c.position, c.pageSize), c.page);
  }
}

TEST_F(HistoryQuery, DayKeysAreLocalMidnights) {
  const int64_t lastSecond = LocalMoment(2023, 11, 14, 23, 59, 59);
  const std::optional<int64_t> first = history::DayKeyOfTime(static_cast<int32_t>(lastSecond));
  const std::optional<int64_t> next = history::DayKeyOfTime(static_cast<int32_t>(lastSecond + 1));
  ASSERT_TRUE(first && next);
  EXPECT_EQ(*first, LocalMoment(2023, 11, 14));
  EXPECT_EQ(*next - *first, 86400);
  // The moment of an unreadable text still has a day.
  EXPECT_EQ(history::DayKeyOfTime(0), LocalMoment(1970, 1, 1));
}

TEST_F(HistoryQuery, KindsFollowTheMessageTypes) {
  const int32_t chat[][2] = {{0, 3}, {1, 7}, {2, 4}, {3, 5}, {4, 6},
                             {5, 8}, {6, 9}, {7, 3}, {-1, 3}};
  for (const auto& c : chat) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(history::ChatKindOfMsgType(c[0]), c[1]);
  }
  const int32_t group[][2] = {{20, 12}, {21, 13}, {22, 14}, {0, 11}, {23, 11}, {-20, 11}};
  for (const auto& c : group) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(history::GroupKindOfMsgType(c[0]), c[1]);
  }
}

TEST_F(HistoryQuery, CategorySelectorsTakeUnlistedGroupsAlways) {
  const struct {
    int32_t selector;
    bool none, category0, category5, category4999;
  } cases[] = {
      {0, true, true, false, false}, {1, true, true, true, true},     {2, true, true, true, true},
      {5, true, true, true, false},  {4999, true, true, false, true}, {77, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(history::SelectorTakesCategory(c.selector, -1), c.none);
    EXPECT_EQ(history::SelectorTakesCategory(c.selector, 0), c.category0);
    EXPECT_EQ(history::SelectorTakesCategory(c.selector, 5), c.category5);
    EXPECT_EQ(history::SelectorTakesCategory(c.selector, 4999), c.category4999);
  }
}

// A file another connection holds is waited for on the clock and tried again; other errors are
// not retried, and a file that stays busy is a failure in the end, not a silent drop.
TEST_F(HistoryQuery, BusyFileIsTriedAgainOnTheClock) {
  const uint64_t before = time_.Clock().MonotonicMicros();
  int calls = 0;
  EXPECT_TRUE(db::CatchOrmErrorsRetryingBusy(
      [&] {
        if (++calls < 3) throw litesql::SQLError("database is locked");
      },
      10, 100));
  EXPECT_EQ(calls, 3);
  EXPECT_GE(time_.Clock().MonotonicMicros() - before, 200u * 1000);

  calls = 0;
  EXPECT_FALSE(db::CatchOrmErrorsRetryingBusy(
      [&] {
        ++calls;
        throw litesql::SQLError("database is locked");
      },
      4, 100));
  EXPECT_EQ(calls, 5);

  calls = 0;
  EXPECT_FALSE(db::CatchOrmErrorsRetryingBusy(
      [&] {
        ++calls;
        throw litesql::SQLError("no such table: ChatMsg_");
      },
      4, 100));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velotrix
