// Date and time texts and clock readings. Times are seconds since 1970-01-01 UTC; every text is
// in local time (the process's TZ). "Now" and "today" come from the injectable clock
// (platform/clock.h). Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace velotrix {

// Times at or before this one (1997-01-01 00:00 in UTC+8) count as no time at all.
inline constexpr uint32_t kNoTimeLimit = 852048000;

// u"%Y-%m-%d %H:%M:%S"; empty when the time is not above kNoTimeLimit.
//   852048001 in UTC+8 -> u"1997-01-01 00:00:01"
std::u16string FormatTimestamp(uint32_t time);

// u"%Y-%m-%d" of the time when it is above kNoTimeLimit; else today as "%d-%d-%d" (no leading
// zeros: u"2023-1-5").
std::u16string FormatDate(uint32_t time);

// u"%H:%M:%S" of the time when it is above kNoTimeLimit; else the present time of day as
// "%d:%d:%d" (no leading zeros: u"9:5:0").
std::u16string FormatClock(uint32_t time);

// Empty when not above kNoTimeLimit; u"%H:%M:%S" when the time falls on today's date; else
// u"%Y-%m-%d %H:%M:%S".
std::u16string FormatChatTime(uint32_t time);

// Empty when not above kNoTimeLimit; u"%H:%M:%S" on today's date; u"%m-%d" in the present year;
// else u"%Y-%m-%d".
std::u16string FormatListDate(uint32_t time);

// 0 for the time 0; else the local date as the number yyyymmdd (20231114). 0 also when the
// time cannot be converted.
uint32_t DateToYmdNumber(uint32_t time);

// The present time in seconds.
int64_t GetCurrentTime64();

// The present time, from the millisecond clock: whole seconds (cut to 32 bits) and the
// milliseconds within that second (0 to 999).
void GetCurrentTimeParts(uint32_t& seconds, uint32_t& milliseconds);

// The performance counter in microseconds, cut to 32 bits (wraps after about 71 minutes); the
// millisecond clock where the counter has no frequency.
uint32_t GetMicroseconds();

// A new id from GetMicroseconds: its reading when that lies ahead of every id this gave out in
// the process before, else the next number after the last; never 0. Every library of the process
// shares the one record (platform::ClaimFreshId), so two ids made within one microsecond, by the
// Switch and by the server's answers, still differ. For channel ids, which key transfer tables.
uint32_t GetDistinctMicroseconds();

}  // namespace velotrix
