// The shared history conventions: time texts both ways, search periods, keyword escapes, paging,
// day keys, display kinds, and the busy retry of the access objects.
#include "db/history_query.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "db/db_access_util.h"
#include "litesql/except.h"
#include "public/number_text.h"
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

// A stored form with fields near the edges, and now and then a character replaced, dropped, added
// or the text cut short.
std::string RandomTimeText(std::mt19937& random) {
  static const char* const kYears[] = {"0000", "1970", "1996", "1997", "1998", "2023", "9999"};
  const auto two = [&](int below) {
    const int n = static_cast<int>(random() % static_cast<uint32_t>(below));
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
  };
  std::string text = std::string(kYears[random() % 7]) + "-" + two(14) + "-" + two(33) + " " +
                     two(26) + ":" + two(61) + ":" + two(61);
  if (random() % 2 == 0)
    text = "1997-01-01 00:00:0" + std::string(1, static_cast<char>('0' + random() % 3));
  static constexpr std::string_view kChars = "0123456789-: T+.Z/a\x7f";
  for (int edits = static_cast<int>(random() % 3); edits > 0 && !text.empty(); --edits) {
    const size_t at = random() % text.size();
    const char c = kChars[random() % kChars.size()];
    switch (random() % 4) {
      case 0:
        text[at] = c;
        break;
      case 1:
        text.erase(at, 1);
        break;
      case 2:
        text.insert(at, 1, c);
        break;
      default:
        text.resize(at);
    }
  }
  return text;
}

// The reader of a large result's time texts gives TextToTime's moment for every text: in zones
// whose clocks change (forward and back at 2:00, by half an hour, in the south, and forward and
// back within one day of 24 hours) on every day of a year, the days of the changes among them,
// and for texts that are no time.
TEST(TimeTextReader, ReadsEveryTextAsTextToTimeDoes) {
  std::vector<std::string> texts;
  char text[32];
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= 31; ++day) {  // the days a month lacks too
      for (int minute = 0; minute < 24 * 60; minute += 10) {
        snprintf(text, sizeof(text), "2023-%02d-%02d %02d:%02d:%02d", month, day, minute / 60,
                 minute % 60, minute * 7 % 60);
        texts.push_back(text);
      }
    }
  }
  std::mt19937 random(20261215);
  for (int i = 0; i < 5000; ++i) texts.push_back(RandomTimeText(random));
  for (const char* odd : {"", "garbage", "2023-11-15", "9999-12-31 23:59:59", "2023/11/15 06:13:20",
                          "1899-12-31 23:59:59", "10000-01-01 00:00:00"}) {
    texts.push_back(odd);
  }
  for (const char* zone :
       {"CST-8", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3",
        "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "XST5XDT,J70/2,J70/22", "UTC0"}) {
    SCOPED_TRACE(zone);
    testing::ScopedTimeZone scope(zone);
    history::TimeTextReader reader;
    int differences = 0;
    for (const std::string& t : texts) {
      const int32_t expected = history::TextToTime(t);
      if (reader.Read(t) != expected && ++differences <= 5) {
        ADD_FAILURE() << "\"" << t << "\": " << reader.Read(t) << " instead of " << expected;
      }
    }
    EXPECT_EQ(differences, 0);
  }
}

// A time of the hour that repeats when the clocks go back is the earlier of its two moments, and a
// time the clocks skip reads with the offset before the change, on both readers and whatever was
// read before it (the C library's own choice follows its previous call).
TEST(TimeTextReader, ClockChangeTimesReadAsOneMomentWhateverCameBefore) {
  constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
  const struct {
    const char* zone;
    const char* text;
    int32_t moment;
  } cases[] = {
      {kBerlin, "2023-10-29 02:30:00", 1698539400},  // 00:30 UTC, in summer time
      {kBerlin, "2023-10-29 02:00:00", 1698537600},
      {kBerlin, "2023-03-26 02:30:00", 1679794200},  // skipped: 03:30 summer time
      {"NZST-12NZDT,M9.5.0,M4.1.0/3", "2023-04-02 02:30:00", 1680355800},
      {"EST5EDT,M3.2.0,M11.1.0", "2023-11-05 01:30:00", 1699162200},
  };
  for (const auto& c : cases) {
    testing::ScopedTimeZone scope(c.zone);
    // Texts of either offset (and the text itself), read just before it.
    for (const char* before : {"", "2023-07-01 12:00:00", "2023-12-01 12:00:00",
                               "2023-10-29 03:30:00", "2023-11-05 03:00:00", c.text}) {
      SCOPED_TRACE(::testing::Message() << c.zone << " " << c.text << " after " << before);
      (void)history::TextToTime(before);
      EXPECT_EQ(history::TextToTime(c.text), c.moment);
      history::TimeTextReader reader;
      (void)reader.Read(before);
      EXPECT_EQ(reader.Read(c.text), c.moment);
    }
  }
}

// The valid-rows and period conditions compare the stored form as text and leave other values to
// DateTime(): each keeps exactly the rows of its plain DateTime() condition, whatever another
// program stored.
class ValidRowsCondition : public testing::MsgDBTest {};

TEST_F(ValidRowsCondition, KeepsExactlyTheRowsOfTheDateTimeCondition) {
  std::vector<std::string> texts;
  // The stored form at the start of 1997, and out of range.
  for (const char* text :
       {"1997-01-01 00:00:00", "1997-01-01 00:00:01", "1996-12-31 23:59:59", "1996-12-31 24:00:00",
        "1996-12-31 24:00:01", "2023-11-15 24:00:00", "2023-11-15 06:13:20", "2023-02-30 10:00:00",
        "1996-02-31 10:00:00", "2023-13-01 00:00:00", "2023-00-10 00:00:00", "2023-11-00 00:00:00",
        "2023-11-32 00:00:00", "2023-11-15 23:60:00", "2023-11-15 23:59:60", "9999-12-31 23:59:59",
        "0000-01-01 00:00:00"}) {
    texts.push_back(text);
  }
  // Other forms SQLite reads: a date alone, "T", blanks, fractions, zones.
  for (const char* text :
       {"1997-01-01", "1998-01-01", "1997-01-01 00:00", "1997-01-01 00:01", "2023-11-15T06:13:20",
        "1997-01-01T00:00:00", " 2023-11-15 06:13:20", "2023-11-15 06:13:20 ",
        "2023-11-15  06:13:20", "2023-11-15 06:13:20.5", "1997-01-01 00:00:00.9",
        "1997-01-01 00:00:01.0", "2023-11-15 06:13:20+05:00", "1997-01-01 00:00:01+05:00",
        "1996-12-31 20:00:00-05:00", "2023-11-15 06:13Z", "2023-11-15 06:13:20Z",
        "-0001-01-01 00:00:00"}) {
    texts.push_back(text);
  }
  // A time alone (a day of 2000), Julian days, "now".
  for (const char* text : {"10:00", "23:59:59", "24:00", "2451545", "2450449.5", "2450449.6",
                           "1700000000", "-1", "1e3", "now"}) {
    texts.push_back(text);
  }
  // Empty, short and malformed texts.
  for (const char* text : {"", " ", "2", "1997", "19970101", "not a time", "2023-1-5 6:13:20",
                           "2023/11/15 06:13:20"}) {
    texts.push_back(text);
  }
  texts.push_back(
      "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x93-11-15 06:13:20");  // full-width digits
  texts.push_back(std::string("2023-11-15 06:13:20\0x", 21));              // a NUL inside
  // Days past a month's end (which DateTime() moves into the next month) and the first days of
  // the next, around the period starts below.
  char text[32];
  for (const int month : {1, 2, 3, 11, 12}) {
    for (const int day : {1, 2, 3, 4, 5, 28, 29, 30, 31}) {
      for (const char* clock : {"00:00:00", "06:13:19", "06:13:20", "12:00:00"}) {
        snprintf(text, sizeof(text), "2023-%02d-%02d %s", month, day, clock);
        texts.push_back(text);
        snprintf(text, sizeof(text), "2024-%02d-%02d %s", month, day, clock);
        texts.push_back(text);
      }
    }
  }
  std::mt19937 random(20240601);
  for (int i = 0; i < 20000; ++i) texts.push_back(RandomTimeText(random));

  db::Transaction batch(Db());
  int64_t id = 0;
  for (const std::string& text : texts) {
    Db().execute("INSERT INTO ChatMsg_ (id_, clienttime_) VALUES(?, ?)", {++id, text});
  }
  // Values that are not texts (the column's text affinity turns numbers into texts): the stored
  // form as a blob, and none.
  for (const char* value :
       {"CAST('2023-11-15 06:13:20' AS BLOB)", "CAST('1990-11-15 06:13:20' AS BLOB)", "NULL"}) {
    Db().execute(std::string("INSERT INTO ChatMsg_ (id_, clienttime_) VALUES(?, ") + value + ")",
                 {++id});
    texts.push_back(value);
  }
  batch.Commit();

  const auto kept = [&](const litesql::Expr& condition) {
    std::vector<bool> keeps(texts.size() + 1, false);
    litesql::Params params;
    for (const litesql::Value& value : condition.params()) params.push_back(value);
    for (const litesql::Record& row :
         Db().query("SELECT id_ FROM ChatMsg_ WHERE " + condition.asString(), params)) {
      keeps[static_cast<size_t>(Atol32(row.at(0)))] = true;
    }
    return keeps;
  };
  const auto expectSameRows = [&](const std::vector<bool>& plain, const std::vector<bool>& fast) {
    int keptRows = 0;
    for (size_t i = 1; i <= texts.size(); ++i) {
      EXPECT_EQ(fast[i], plain[i]) << "\"" << texts[i - 1] << "\"";
      keptRows += plain[i] ? 1 : 0;
    }
    // Both outcomes are well represented.
    EXPECT_GT(keptRows, 200);
    EXPECT_LT(keptRows, static_cast<int>(texts.size()) - 200);
  };
  {
    SCOPED_TRACE("valid rows");
    expectSameRows(kept(litesql::RawExpr("DateTime(Clienttime_)>DateTime('1997-01-01 00:00:00')")),
                   kept(history::ValidRows(history::TimeColumn::kClienttime)));
  }
  // Starts in January, on the first days of a month (where the moved days could cross them) and
  // later in a month.
  for (const char* start :
       {"1997-01-01 00:00:00", "2023-01-02 06:13:20", "2023-02-01 00:00:00", "2023-03-01 06:13:20",
        "2023-03-02 00:00:00", "2023-03-03 12:00:00", "2023-03-04 00:00:00", "2023-11-15 06:13:20",
        "2024-03-01 00:00:00", "2023-12-01 00:00:00", "2024-01-01 00:00:00"}) {
    SCOPED_TRACE(start);
    const int32_t moment = history::TextToTime(start);
    ASSERT_EQ(history::TimeToText(moment), start);
    expectSameRows(kept(litesql::RawExpr("DateTime(Clienttime_)>=DateTime(?)", {start})),
                   kept(history::NotBefore(history::TimeColumn::kClienttime, moment)));
  }
}

}  // namespace
}  // namespace velotrix
