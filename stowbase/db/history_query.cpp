#include "db/history_query.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <type_traits>

#include "db/db_access_util.h"
#include "db/history_db_links.h"
#include "db/record_rows.h"
#include "litesql/sqlite3_backend.h"
#include "platform/clock.h"
#include "public/number_text.h"
#include "public/string_conversion.h"
#include "public/text_helpers.h"
#include "public/text_join.h"
#include "schema/group_msg_db.h"
#include "schema/msg_db.h"
#include "stowbase/lettering.h"

namespace velotrix::history {
namespace {

const char* ColumnName(TimeColumn column) {
  return column == TimeColumn::kClienttime ? "Clienttime_" : "Timebulletin_";
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month0) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month0 == 1 && IsLeapYear(year) ? 29 : kDays[month0];
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar); a month outside 0..11 and a
// day outside the month roll into the neighbouring ones, as mktime rolls them.
int64_t DaysFromCivil(int64_t year, int64_t month0, int64_t day) {
  year += month0 / 12;
  month0 %= 12;
  if (month0 < 0) {
    month0 += 12;
    --year;
  }
  // Counted in 400-year eras of a year that starts on 1 March, so the leap day comes last.
  const int64_t y = month0 < 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yearOfEra = y - era * 400;
  const int64_t dayOfYear = (153 * (month0 < 2 ? month0 + 10 : month0 - 2) + 2) / 5;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468 + day - 1;
}

// The UTC offset in force at the moment; nullopt when it has no local time.
std::optional<int64_t> OffsetAt(int64_t seconds) {
  const Result<std::tm> local = platform::ToLocalTime(seconds);
  if (!local.ok()) return std::nullopt;
  return local->tm_gmtoff;
}

// The moment of the local time `local` (fields out of range roll over, as mktime rolls them), and
// the fields normalised in place; nullopt when the time cannot be represented. mktime with the
// daylight-saving flag left to the system reads a time of a repeated hour with the offset of its
// previous call, so one text would give two moments: here a repeated time is always the earlier
// one and a skipped time always reads with the offset before the change (02:30 on a day the
// clocks go from 2:00 to 3:00 is 03:30), both whatever was converted before.
std::optional<int64_t> Normalise(std::tm& local) {
  const int64_t wall =
      DaysFromCivil(int64_t{local.tm_year} + 1900, local.tm_mon, local.tm_mday) * 86400 +
      int64_t{local.tm_hour} * 3600 + int64_t{local.tm_min} * 60 + local.tm_sec;
  // The offsets in force a day before, at and a day after the time read as UTC cover every moment
  // the time can have (no zone changes twice within two days); each that gives back the time
  // is a candidate.
  const std::optional<int64_t> before = OffsetAt(wall - 86400);
  if (!before) return std::nullopt;
  std::optional<int64_t> moment;
  for (const int64_t probe : {wall - 86400, wall, wall + 86400}) {
    const std::optional<int64_t> offset = OffsetAt(probe);
    if (!offset) return std::nullopt;
    const int64_t candidate = wall - *offset;
    if (OffsetAt(candidate) == offset && (!moment || candidate < *moment)) moment = candidate;
  }
  if (!moment) moment = wall - *before;  // skipped by a change
  const Result<std::tm> normalised = platform::ToLocalTime(*moment);
  if (!normalised.ok()) return std::nullopt;
  local = *normalised;
  return moment;
}

// One month step back from `now` (a normalised local time), keeping the time of day; the day is
// held to the last day of the target month.
std::optional<int64_t> MonthsBack(const std::tm& now, int months) {
  int month0 = now.tm_mon - months;
  int year = now.tm_year + 1900;
  while (month0 < 0) {
    month0 += 12;
    --year;
  }
  std::tm start = now;
  start.tm_year = year - 1900;
  start.tm_mon = month0;
  start.tm_mday = std::min(now.tm_mday, DaysInMonth(year, month0));
  return Normalise(start);
}

// The steps of a week or a year back: year, month, day, hour, minute and second are set one
// after the other, each normalised at once, so an out-of-range day rolls into the neighbouring
// month before the next field is set (29 February one year back is 1 March).
std::optional<int64_t> StepBack(const std::tm& now, int years, int days) {
  std::tm start = now;
  std::optional<int64_t> seconds;
  const auto set = [&](int std::tm::*field, int value) {
    start.*field = value;
    seconds = Normalise(start);
    return seconds.has_value();
  };
  if (!set(&std::tm::tm_year, now.tm_year - years) || !set(&std::tm::tm_mon, now.tm_mon) ||
      !set(&std::tm::tm_mday, now.tm_mday - days) || !set(&std::tm::tm_hour, now.tm_hour) ||
      !set(&std::tm::tm_min, now.tm_min) || !set(&std::tm::tm_sec, now.tm_sec)) {
    return std::nullopt;
  }
  return seconds;
}

std::string FormatLocal(int64_t seconds) {
  const Result<std::tm> local = platform::ToLocalTime(seconds);
  if (!local.ok()) return {};
  char text[128];
  const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &*local);
  return std::string(text, length);
}

// The piece of `text` at [offset, offset + length), read as atol reads it; 0 past the end.
int32_t PieceAt(std::string_view text, size_t offset, size_t length) {
  if (offset >= text.size()) return 0;
  return Atol32(text.substr(offset, length));
}

// One column of a result row into a record field, as LoadRow converts the row object's field:
// read as the column's own type (`Stored`, that of the plain row), then converted; a time text
// through `times`, which gives TextToTime's moment. `known`: the column's text, read already.
template <fields::Form form, class Stored, class V>
void ReadColumn(const litesql::RowReader& row, int column, const std::string_view* known,
                TimeTextReader& times, V& value) {
  if constexpr (form == fields::Form::kTimeText) {
    value = times.Read(row.getText(column));
  } else if constexpr (std::is_same_v<Stored, std::string>) {
    const std::string_view text = known != nullptr ? *known : row.getText(column);
    if constexpr (std::is_same_v<V, std::string>) {
      value.assign(text);
    } else {
      fields::Load<form>(std::string(text), value);
    }
  } else if constexpr (std::is_same_v<Stored, V>) {
    litesql::convert::FromColumn(row, column, value);
  } else {
    Stored stored{};
    litesql::convert::FromColumn(row, column, stored);
    fields::Load<form>(stored, value);
  }
}

}  // namespace

// ---- moments ----

std::string TimeToText(int32_t seconds) {
  return FormatLocal(static_cast<int64_t>(static_cast<uint32_t>(seconds)));
}

std::string MomentToText(int64_t seconds) { return FormatLocal(seconds); }

int32_t TextToTime(std::string_view text) {
  std::tm local{};
  local.tm_year = PieceAt(text, 0, 4);
  local.tm_mon = PieceAt(text, 5, 2);
  local.tm_mday = PieceAt(text, 8, 2);
  local.tm_hour = PieceAt(text, 11, 2);
  local.tm_min = PieceAt(text, 14, 2);
  local.tm_sec = PieceAt(text, 17, 2);
  // A row whose text is not such a time (imported, or written by another program) reads as the
  // moment 0 rather than failing the whole view.
  if (local.tm_year < 1900 || local.tm_mon < 1 || local.tm_mon > 12 || local.tm_mday < 1 ||
      local.tm_mday > 31 || local.tm_hour < 0 || local.tm_hour > 23 || local.tm_min < 0 ||
      local.tm_min > 59 || local.tm_sec < 0 || local.tm_sec > 59) {
    return 0;
  }
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  const std::optional<int64_t> seconds = Normalise(local);
  return seconds ? static_cast<int32_t>(*seconds) : 0;
}

int32_t TimeTextReader::Read(std::string_view text) {
  lastText_.assign(text);
  const int32_t year = PieceAt(text, 0, 4);
  const int32_t month = PieceAt(text, 5, 2);
  const int32_t day = PieceAt(text, 8, 2);
  const int32_t hour = PieceAt(text, 11, 2);
  const int32_t minute = PieceAt(text, 14, 2);
  const int32_t second = PieceAt(text, 17, 2);
  // TextToTime's checks; a year beyond 9999 would not fit the day key.
  if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return TextToTime(text);
  }
  const std::optional<int64_t> midnight = PlainMidnight(year, month, day);
  if (!midnight) return TextToTime(text);
  return static_cast<int32_t>(*midnight + int64_t{hour} * 3600 + minute * 60 + second);
}

std::optional<int64_t> TimeTextReader::PlainMidnight(int32_t year, int32_t month, int32_t day) {
  const int32_t key = year * 10000 + month * 100 + day;
  if (key == lastDay_) return lastMidnight_;
  lastDay_ = key;
  lastMidnight_ = Midnight(key, year, month, day);
  return lastMidnight_;
}

std::optional<int64_t> TimeTextReader::Midnight(int32_t key, int32_t year, int32_t month,
                                                int32_t day) {
  const auto [known, added] = days_.try_emplace(key);
  if (!added) return known->second;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  const std::optional<int64_t> midnight = Normalise(local);
  if (!midnight) return std::nullopt;
  // The day exists as written (no date that mktime moved, no midnight that a change skipped) and
  // is 86,400 seconds long (no leap second): its next midnight comes exactly a day later.
  const Result<std::tm> start = platform::ToLocalTime(*midnight);
  const Result<std::tm> next = platform::ToLocalTime(*midnight + 86400);
  if (!start.ok() || !next.ok() || start->tm_year != year - 1900 || start->tm_mon != month - 1 ||
      start->tm_mday != day || start->tm_hour != 0 || start->tm_min != 0 || start->tm_sec != 0 ||
      next->tm_hour != 0 || next->tm_min != 0 || next->tm_sec != 0 || next->tm_mday == day) {
    return std::nullopt;
  }
  // No change of the UTC offset from 30 hours before the day to 30 hours after it, looked at every
  // 3 hours (no zone changes twice within that): a time of the day then has exactly one moment,
  // the one TextToTime gives, and a moment of another offset cannot read as a time of this day.
  for (int64_t at = *midnight - 30 * 3600; at <= *midnight + 54 * 3600; at += 3 * 3600) {
    const Result<std::tm> then = platform::ToLocalTime(at);
    if (!then.ok() || then->tm_gmtoff != start->tm_gmtoff) return std::nullopt;
  }
  known->second = midnight;
  return midnight;
}

std::optional<int64_t> DayKeyOfTime(int32_t seconds) {
  const Result<std::tm> local = platform::ToLocalTime(seconds);
  if (!local.ok()) return std::nullopt;
  std::tm midnight{};
  midnight.tm_year = local->tm_year;
  midnight.tm_mon = local->tm_mon;
  midnight.tm_mday = local->tm_mday;
  return Normalise(midnight);
}

int32_t ReplaceEarlyTime(int32_t seconds, HistoryDBLinks& links) {
  return seconds <= kEarlyTimeLimit ? links.GetServerTime() : seconds;
}

std::string GuidOrNew(const std::string& guid) {
  if (!guid.empty()) return guid;
  return UnicodeToUtf8(NewGuidText());
}

// ---- conditions ----

litesql::Expr ValidRows(TimeColumn column) {
  // A text of the stored form compares as text (DateTime() keeps it, or moves it within its
  // year); DateTime() reads only the others.
  const std::string name = ColumnName(column);
  return litesql::RawExpr(std::string("CASE WHEN ") + litesql::kTimeTextFunction + "(" + name +
                          ") THEN " + name + ">'1997-01-01 00:00:00' ELSE DateTime(" + name +
                          ")>DateTime('1997-01-01 00:00:00') END");
}

int64_t SearchPeriodStart(int32_t periodCode) {
  std::optional<int64_t> start;
  if (periodCode == kPeriodAll) {
    std::tm local{};
    local.tm_year = 97;
    local.tm_mday = 1;
    start = Normalise(local);
  } else {
    const Result<std::tm> now = platform::ToLocalTime(platform::UnixTimeSeconds());
    if (now.ok()) {
      switch (periodCode) {
        case kPeriodWeek:
          start = StepBack(*now, 0, 7);
          break;
        case kPeriodMonth:
          start = MonthsBack(*now, 1);
          break;
        case kPeriodThreeMonths:
          start = MonthsBack(*now, 3);
          break;
        default:
          start = StepBack(*now, 1, 0);
          break;
      }
    }
  }
  // No local time at all: the start of 1970, so the search still finds every message.
  return start.value_or(0);
}

litesql::Expr NotBefore(TimeColumn column, int32_t start) {
  const std::string name = ColumnName(column);
  const std::string startText = TimeToText(start);
  // DateTime() reads a text of the stored form as itself, or (some SQLite versions) one that names
  // a day past its month's end as day 1 to 3 of the next month (December has 31 days). Compared
  // as text it keeps exactly DateTime()'s rows where no such move can cross the start: a start in
  // January or from the 4th of its month on. Other texts and other starts go to DateTime().
  if (litesql::IsTimeText(startText) &&
      (startText.compare(5, 2, "01") == 0 || startText.compare(8, 2, "04") >= 0)) {
    return litesql::RawExpr(std::string("CASE WHEN ") + litesql::kTimeTextFunction + "(" + name +
                                ") THEN " + name + ">=? ELSE DateTime(" + name +
                                ")>=DateTime(?) END",
                            {startText, startText});
  }
  return litesql::RawExpr("DateTime(" + name + ")>=DateTime(?)", {startText});
}

litesql::Expr PeriodCondition(TimeColumn column, int32_t periodCode) {
  return NotBefore(column, static_cast<int32_t>(SearchPeriodStart(periodCode)));
}

litesql::Expr RangeCondition(TimeColumn column, int64_t from, int64_t to) {
  const std::string name = ColumnName(column);
  return litesql::RawExpr(
      "DateTime(" + name + ")>=DateTime(?) and DateTime(" + name + ")<DateTime(?)",
      {MomentToText(from), MomentToText(to)});
}

std::string EscapeKeyword(std::string_view keyword) {
  std::string escaped;
  escaped.reserve(keyword.size() * 2);
  for (const char c : keyword) {
    switch (c) {
      case '/':
      case '[':
      case ']':
      case '%':
      case '&':
      case '_':
      case '(':
      case ')':
        escaped += '/';
        break;
      default:
        break;
    }
    escaped += c;
  }
  return escaped;
}

litesql::Expr KeywordCondition(const litesql::FieldType& field, std::string_view keyword) {
  return litesql::Like(field, JoinText("%", EscapeKeyword(keyword), "%"), "/");
}

// ---- upgrades ----

void RewriteTimeTexts(litesql::Database& db, std::initializer_list<const char*> statements) {
  (void)db::CatchOrmErrors([&] {
    for (const char* statement : statements) db.query(statement);
  });
}

// ---- paging ----

std::optional<PageWindow> PageToWindow(uint32_t page, int32_t pageSize) {
  if (page == 0 || pageSize < 1) return std::nullopt;
  const int64_t offset = int64_t{pageSize} * (int64_t{page} - 1);
  if (offset > INT32_MAX) return std::nullopt;
  return PageWindow{pageSize, static_cast<int32_t>(offset)};
}

int32_t PageOfPosition(int32_t position, int32_t pageSize) {
  if (position <= 0 || pageSize < 1) return 0;
  return position / pageSize + (position % pageSize != 0 ? 1 : 0);
}

// ---- display rows ----

int32_t ChatKindOfMsgType(int32_t msgType) {
  // Indexed by the CHATMSG_ type.
  static constexpr int32_t kKinds[] = {kHistoryText,       kHistoryAutoReply, kHistoryAvCall,
                                       kHistoryP2PCall,    kHistoryShake,     kHistoryP2PFile,
                                       kHistoryOfflineFile};
  return msgType >= CHATMSG_TEXT && msgType <= CHATMSG_OFFLINE_FILE ? kKinds[msgType]
                                                                    : kHistoryText;
}

void ChatInfoToHistory(ChatMsgInfo&& info, HistoryRecord& record) {
  record.isGroupMsg = 0;
  record.kind = ChatKindOfMsgType(info.msgType);
  record.handleType = info.handleType;
  record.msgId = info.msgId;
  record.msgGuid = std::move(info.msgGuid);
  record.toUid = info.toUid;
  record.fromUid = info.fromUid;
  record.time = info.timeClient;
  record.chatTime = info.chatTime;
  record.fileSize = info.fileSize;
  record.filePath = std::move(info.filePath);
  CopyLettering(info, &record);
  record.msg = std::move(info.msg);
  record.picPathName = std::move(info.picPathName);
  record.isExe = info.isExe;
}

void ChatRowToHistory(const MsgDatabase::ChatMsg& row, HistoryRecord& record) {
  ChatInfoToHistory(ChatRowToInfo(row), record);
}

std::string ChatHistoryColumns() {
  std::string columns;
  for (const std::string_view name : kChatHistoryColumnNames) {
    if (!columns.empty()) columns += ',';
    columns += name;
  }
  return columns;
}

void ChatColumnsToInfo(const litesql::RowReader& row, TimeTextReader& times, ChatMsgInfo& info,
                       const ChatRowUsers* users) {
  const auto known = [users](int column) -> const std::string_view* {
    if (users == nullptr) return nullptr;
    if (column == kChatHistoryToColumn) return &users->to;
    if (column == kChatHistoryFromColumn) return &users->from;
    return nullptr;
  };
  int at = 1;
#define VELOTRIX_READ_LINE_(field, pbField, column, form)                                        \
  if constexpr (ReadForHistory(fields::Form::form, #field)) {                                    \
    ReadColumn<fields::Form::form, decltype(fields::ChatMsgColumns::column)>(row, at, known(at), \
                                                                             times, info.field); \
    ++at;                                                                                        \
  }
  VELOTRIX_CHAT_MSG_FIELDS(VELOTRIX_READ_LINE_)
#undef VELOTRIX_READ_LINE_
  litesql::convert::FromColumn(row, 0, info.msgId);  // the row id, not "msgid_"
}

void BulletinRowToHistory(const MsgDatabase::Bulletin& row, HistoryRecord& record) {
  record.groupName = row.groupname;
  record.userName = row.username;
  const auto type = static_cast<BulletinType>(row.bulletinType.value());
  if (type == BulletinType::kSystemMessage || type == BulletinType::kGroupNotice) {
    record.kind = row.bulletinType;
  }
  record.answerType = row.answerType;
  record.msgId = Atol32(row.msgid.value());
  record.msgGuid = row.msgGuid;
  record.groupId = Atol32(row.groupid.value());
  record.toUid = Atol32(row.touid.value());
  record.fromUid = Atol32(row.fromuid.value());
  record.time = TextToTime(row.timebulletin.value());
  record.msg = row.addmsg;
}

ChatMsgInfo AsStored(ChatMsgInfo info, HistoryDBLinks& links) {
  info.msgGuid = GuidOrNew(info.msgGuid);
  info.timeClient = ReplaceEarlyTime(info.timeClient, links);
  return info;
}

BulletinInfo AsStored(BulletinInfo info, HistoryDBLinks& links) {
  info.msgGuid = GuidOrNew(info.msgGuid);
  info.bulletinTime = ReplaceEarlyTime(info.bulletinTime, links);
  return info;
}

GroupMsgInfo AsStored(GroupMsgInfo info, HistoryDBLinks& links) {
  info.msgGuid = GuidOrNew(info.msgGuid);
  info.timeClient = ReplaceEarlyTime(info.timeClient, links);
  return info;
}

ChatMsgInfo ChatRowToInfo(const MsgDatabase::ChatMsg& row) {
  ChatMsgInfo info;
  fields::LoadRow(row, info);
  info.msgId = row.id;  // the row id, not "msgid_"
  return info;
}

void ChatMsgInfoToRow(const ChatMsgInfo& info, HistoryDBLinks& links, MsgDatabase::ChatMsg& row) {
  fields::StoreRow(AsStored(info, links), row);
}

GroupMsgInfo GroupRowToMsgInfo(const GroupMsgDatabase::GroupMessage& row) {
  GroupMsgInfo info;
  fields::LoadRow(row, info);
  return info;
}

void GroupMsgInfoToRow(const GroupMsgInfo& info, HistoryDBLinks& links,
                       GroupMsgDatabase::GroupMessage& row) {
  fields::StoreRow(AsStored(info, links), row);
}

int32_t GroupKindOfMsgType(int32_t msgType) {
  switch (msgType) {
    case 20:
      return kHistoryGroupNotice20;
    case 21:
      return kHistoryGroupNotice21;
    case 22:
      return kHistoryGroupLeaveNotice;
    default:
      return kHistoryGroupMessage;
  }
}

HistoryRecord GroupRowToHistory(const GroupMsgDatabase::GroupMessage& row) {
  GroupMsgInfo info = GroupRowToMsgInfo(row);
  HistoryRecord record;
  record.isGroupMsg = 1;
  record.kind = GroupKindOfMsgType(info.msgType);
  record.msgId = row.id;
  record.msgGuid = std::move(info.msgGuid);
  record.groupId = info.groupId;
  record.toUid = record.groupId;
  record.fromUid = info.sendUserId;
  record.time = info.timeClient;
  CopyLettering(info, &record);
  record.msg = std::move(info.msg);
  record.picPathName = std::move(info.picPathName);
  return record;
}

int32_t CategoryOfGroup(const std::vector<MyGroupInfo>& groups, int32_t groupId) {
  for (const MyGroupInfo& group : groups) {
    if (group.groupId == groupId) return group.categoryId;
  }
  return -1;
}

bool SelectorTakesCategory(int32_t selector, int32_t category) {
  if (category <= 0) return true;
  switch (selector) {
    case 0:
      return false;
    case 1:
      return category == MYGROUP_CATEGORY_FORMER2 || category == MYGROUP_CATEGORY_FORMER;
    case MYGROUP_CATEGORY_FORMER2:
    case MYGROUP_CATEGORY_FORMER:
      return category == selector;
    default:
      return true;
  }
}

bool AddToDay(DayMap& days, HistoryRecord record) {
  const std::optional<int64_t> key = DayKeyOfTime(record.time);
  if (!key) return false;
  days[*key].push_back(std::move(record));
  return true;
}

}  // namespace velotrix::history
