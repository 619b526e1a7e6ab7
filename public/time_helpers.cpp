/*
 * Turns Unix seconds into local date and clock texts, and reads the current time in several units.
 * Values up to kNoTimeLimit mean "no time": the timestamp, chat and list texts are then empty,
 * while FormatDate and FormatClock show the present instead. A time that cannot be converted to
 * local time gives an empty text, or 0 as a date number.
 */
#include "public/time_helpers.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "platform/clock.h"
#include "public/text_helpers.h"

namespace velotrix {
namespace {

using detail::WidenAscii;

// strftime of the local time of `time`; empty when the time cannot be converted.
std::u16string FormatLocal(int64_t time, const char* pattern) {
  Result<std::tm> local = platform::ToLocalTime(time);
  if (!local.ok()) return std::u16string();
  char text[64];
  // strftime returns 0 when the text does not fit, and the view below is then empty. The longest
  // pattern used here takes 19 characters for a four-digit year.
  size_t length = std::strftime(text, sizeof text, pattern, &*local);
  return WidenAscii(std::string_view(text, length));
}

// tm_yday counts days within the year, so year and day number settle it without month or day of
// month.
bool SameLocalDay(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

}  // namespace

std::u16string FormatTimestamp(uint32_t time) {
  if (time <= kNoTimeLimit) return std::u16string();
  return FormatLocal(time, "%Y-%m-%d %H:%M:%S");
}

std::u16string FormatDate(uint32_t time) {
  if (time > kNoTimeLimit) return FormatLocal(time, "%Y-%m-%d");
  Result<std::tm> now = platform::ToLocalTime(platform::UnixTimeSeconds());
  if (!now.ok()) return std::u16string();
  char text[48];
  // Written without padding, unlike the pattern above: 5 January 2024 gives "2024-1-5", not
  // "2024-01-05". tm_year counts from 1900 and tm_mon from 0.
  std::snprintf(text, sizeof text, "%d-%d-%d", now->tm_year + 1900, now->tm_mon + 1, now->tm_mday);
  return WidenAscii(text);
}

std::u16string FormatClock(uint32_t time) {
  if (time > kNoTimeLimit) return FormatLocal(time, "%H:%M:%S");
  Result<std::tm> now = platform::ToLocalTime(platform::UnixTimeSeconds());
  if (!now.ok()) return std::u16string();
  char text[48];
  std::snprintf(text, sizeof text, "%d:%d:%d", now->tm_hour, now->tm_min, now->tm_sec);
  return WidenAscii(text);
}

std::u16string FormatChatTime(uint32_t time) {
  if (time <= kNoTimeLimit) return std::u16string();
  Result<std::tm> local = platform::ToLocalTime(time);
  Result<std::tm> now = platform::ToLocalTime(platform::UnixTimeSeconds());
  if (!local.ok() || !now.ok()) return std::u16string();
  return FormatLocal(time, SameLocalDay(*local, *now) ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S");
}

std::u16string FormatListDate(uint32_t time) {
  if (time <= kNoTimeLimit) return std::u16string();
  Result<std::tm> local = platform::ToLocalTime(time);
  Result<std::tm> now = platform::ToLocalTime(platform::UnixTimeSeconds());
  if (!local.ok() || !now.ok()) return std::u16string();
  if (SameLocalDay(*local, *now)) return FormatLocal(time, "%H:%M:%S");
  // Before today the clock is dropped: "01-04" within the current year, "2023-12-31" for another
  // one.
  return FormatLocal(time, local->tm_year == now->tm_year ? "%m-%d" : "%Y-%m-%d");
}

// Packs the local date into decimal digits: 4 January 2024 is 2024 * 10000 + 1 * 100 + 4 =
// 20240104. Only 0 means "no time" here; kNoTimeLimit plays no part.
uint32_t DateToYmdNumber(uint32_t time) {
  if (time == 0) return 0;
  Result<std::tm> local = platform::ToLocalTime(time);
  if (!local.ok()) return 0;
  return static_cast<uint32_t>((local->tm_year + 1900) * 10000 + (local->tm_mon + 1) * 100 +
                               local->tm_mday);
}

int64_t GetCurrentTime64() { return platform::UnixTimeSeconds(); }

void GetCurrentTimeParts(uint32_t& seconds, uint32_t& milliseconds) {
  int64_t nowMs = platform::UnixTimeMillis();
  seconds = static_cast<uint32_t>(nowMs / 1000);
  milliseconds = static_cast<uint32_t>(nowMs % 1000);
}

uint32_t GetMicroseconds() {
  int64_t frequency = platform::PerformanceFrequency();
  if (frequency <= 0) return platform::MultimediaTimeMs();
  int64_t counter = platform::PerformanceCounter();
  // Split so that counter x 1000000 cannot overflow 64 bits after a long uptime.
  int64_t micros = counter / frequency * 1000000 + counter % frequency * 1000000 / frequency;
  // Keeps the low 32 bits, so the value wraps about every 71.6 minutes.
  return static_cast<uint32_t>(micros);
}

// Calls made while the counter stands still get following numbers instead of the same reading
// twice.
uint32_t GetDistinctMicroseconds() { return platform::ClaimFreshId(GetMicroseconds()); }

}  // namespace velotrix
