#include "public/time_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/testing/scoped_manual_clock.h"

namespace velotrix {
namespace {

// Local times in UTC+8 (a POSIX TZ text needs no time-zone database), "now" at
// 2024-01-05 09:05:00 local on the manual clock.
class TimeHelpersTest : public ::testing::Test {
 protected:
  static constexpr int64_t kNow = 1704416700;  // 2024-01-05 09:05:00 +08:00

  TimeHelpersTest() {
    if (const char* tz = std::getenv("TZ")) previousTz_ = tz;
    setenv("TZ", "CST-8", 1);
    tzset();
    clock_.Clock().SetWallMicros(kNow * 1000000 + 250000);
  }
  ~TimeHelpersTest() override {
    if (previousTz_) {
      setenv("TZ", previousTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  std::optional<std::string> previousTz_;
  testing::ScopedManualClock clock_;
};

TEST_F(TimeHelpersTest, TimesAtOrBeforeTheLimitCountAsNoTime) {
  EXPECT_EQ(FormatTimestamp(kNoTimeLimit), u"");
  EXPECT_EQ(FormatTimestamp(kNoTimeLimit + 1), u"1997-01-01 00:00:01");
  EXPECT_EQ(FormatChatTime(kNoTimeLimit), u"");
  EXPECT_EQ(FormatListDate(0), u"");
  // Date and clock fall back to the present, without leading zeros.
  EXPECT_EQ(FormatDate(kNoTimeLimit), u"2024-1-5");
  EXPECT_EQ(FormatClock(0), u"9:5:0");
  EXPECT_EQ(FormatDate(kNoTimeLimit + 1), u"1997-01-01");
  EXPECT_EQ(FormatClock(kNoTimeLimit + 1), u"00:00:01");
}

TEST_F(TimeHelpersTest, ChatAndListTextsDependOnToday) {
  const struct {
    const char* name;
    uint32_t time;
    std::u16string_view chat;
    std::u16string_view list;
  } cases[] = {
      {"first second today", 1704384001, u"00:00:01", u"00:00:01"},
      {"last second yesterday", 1704383999, u"2024-01-04 23:59:59", u"01-04"},
      {"last year", 1703995200, u"2023-12-31 12:00:00", u"2023-12-31"},
      {"later this year", 1704153600, u"2024-01-02 08:00:00", u"01-02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatChatTime(c.time), c.chat);
    EXPECT_EQ(FormatListDate(c.time), c.list);
  }
}

TEST_F(TimeHelpersTest, DateNumberAndClockReadings) {
  EXPECT_EQ(DateToYmdNumber(0), 0u);
  EXPECT_EQ(DateToYmdNumber(1704383999), 20240104u);
  EXPECT_EQ(DateToYmdNumber(1), 19700101u);
  EXPECT_EQ(GetCurrentTime64(), kNow);
  uint32_t seconds = 0;
  uint32_t milliseconds = 0;
  GetCurrentTimeParts(seconds, milliseconds);
  EXPECT_EQ(seconds, static_cast<uint32_t>(kNow));
  EXPECT_EQ(milliseconds, 250u);
}

TEST(GetMicroseconds, FollowsTheCounterAfterALongUptime) {
  // 200 days of uptime: counter x 1000000 would overflow 64 bits.
  const uint64_t start = uint64_t{200} * 86400 * 1000000 + 123;
  testing::ScopedManualClock clock(start);
  EXPECT_EQ(GetMicroseconds(), static_cast<uint32_t>(start));
  clock.Advance(1000);
  EXPECT_EQ(GetMicroseconds(), static_cast<uint32_t>(start + 1000));
}

TEST(GetDistinctMicroseconds, FollowsTheCounterAndNeverRepeatsWhileItStands) {
  testing::ScopedManualClock clock(uint64_t{1} << 40);
  // Earlier ids of the process may lie ahead of the clock: the first id is only "at or after".
  const uint32_t first = GetDistinctMicroseconds();
  EXPECT_EQ(GetDistinctMicroseconds(), first + 1);  // the clock stands: the next number
  EXPECT_EQ(GetDistinctMicroseconds(), first + 2);
  // The counter moves on past the last id: its reading again.
  clock.Advance(static_cast<uint32_t>(first + 1000 - GetMicroseconds()));
  EXPECT_EQ(GetMicroseconds(), first + 1000);
  EXPECT_EQ(GetDistinctMicroseconds(), first + 1000);
}

}  // namespace
}  // namespace velotrix
