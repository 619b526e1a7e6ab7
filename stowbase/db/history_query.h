// The conventions every history query shares: the two stored forms of a moment (seconds and local
// time text), the condition texts (valid rows, search period, time range, keyword), paging, the day
// key of the by-day views, and the display rows built from chat and bulletin rows. Local time is
// the process's TZ through the platform clock, "now" is its clock. Pure functions but for the
// clock; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/record_fields.h"
#include "litesql/expr.h"
#include "stowbase/group_records.h"
#include "stowbase/message_records.h"

namespace litesql {
class Database;
class RowReader;
}  // namespace litesql
namespace MsgDatabase {
class Bulletin;
class ChatMsg;
}  // namespace MsgDatabase
namespace GroupMsgDatabase {
class GroupMessage;
}  // namespace GroupMsgDatabase

namespace velotrix {

class HistoryDBLinks;

namespace history {

// A message moment at or below this one (1997-01-01 00:00:00 at UTC+8) is replaced by the server
// time when the message is stored.
inline constexpr int32_t kEarlyTimeLimit = 852048000;

// The by-day views: local midnight (seconds) -> that day's rows in query order.
using DayMap = std::map<int64_t, std::vector<HistoryRecord>>;

// Search period codes; any other value searches one year back.
inline constexpr int32_t kPeriodAll = 0;
inline constexpr int32_t kPeriodWeek = 1;
inline constexpr int32_t kPeriodMonth = 2;
inline constexpr int32_t kPeriodThreeMonths = 3;

// ---- moments ----

// The stored text of a moment: local "%Y-%m-%d %H:%M:%S" of the value read as unsigned 32 bits;
// empty when it has no local time. In UTC+8: 0 -> "1970-01-01 08:00:00".
std::string TimeToText(int32_t seconds);
// The same of a full 64-bit moment (the bounds of a time range).
std::string MomentToText(int64_t seconds);
// The moment of a stored text, read at fixed places (year 1-4, then month, day, hour, minute,
// second after one separator each) as local time. A text that does not read as such a time (wrong
// length, a piece out of range, no local time) gives 0. A time of a repeated hour (clocks going
// back) is the earlier of its two moments; a time the clocks skipped reads with the offset before
// the change; either way one text is one moment whatever was read before it.
//   "2023-11-15 06:13:20" in UTC+8 -> 1700000000; "" -> 0; "2023-13-01 00:00:00" -> 0
int32_t TextToTime(std::string_view text);
// Local midnight of the moment's date; nullopt when there is none.
std::optional<int64_t> DayKeyOfTime(int32_t seconds);
// A moment not above kEarlyTimeLimit (negative ones included) becomes the server time.
int32_t ReplaceEarlyTime(int32_t seconds, HistoryDBLinks& links);
// `guid` unchanged when not empty, else a new GUID text: a message without one would be dropped
// by the unique guid column as a duplicate of the first such message.
std::string GuidOrNew(const std::string& guid);

// ---- conditions (raw SQL on the time text column, values bound) ----

// Which text column a condition reads.
enum class TimeColumn { kClienttime, kTimebulletin };

// The time text is a moment after the start of 1997: exactly the rows of
// "DateTime(<column>)>DateTime('1997-01-01 00:00:00')" (a text SQLite cannot read fails), the
// stored form compared as text without a DateTime() call.
litesql::Expr ValidRows(TimeColumn column);
// The earliest moment a keyword search with this period code covers: 0 the start of 1997, 1 one
// week back, 2 one month back, 3 three months back, other codes one year back, each at the
// present time of day. A month step from a day the shorter month lacks (the 29th to 31st) lands on
// that month's last day.
int64_t SearchPeriodStart(int32_t periodCode);
// The time text is not before the moment: exactly the rows of
// "DateTime(<column>)>=DateTime('<TimeToText of start>')", texts of the stored form compared as
// text where that keeps the same rows.
litesql::Expr NotBefore(TimeColumn column, int32_t start);
// NotBefore SearchPeriodStart(periodCode) (inclusive, no upper bound).
litesql::Expr PeriodCondition(TimeColumn column, int32_t periodCode);
// The time text lies in [from, to).
litesql::Expr RangeCondition(TimeColumn column, int64_t from, int64_t to);
// The keyword with "/" as escape: "/" doubled, then "/" before each of [ ] % & _ ( ), so every
// character the user typed matches itself.  "5%_a" -> "5/%/_a"
std::string EscapeKeyword(std::string_view keyword);
// `field` contains the keyword (LIKE '%<escaped>%' ESCAPE '/').
litesql::Expr KeywordCondition(const litesql::FieldType& field, std::string_view keyword);

// ---- upgrades ----

// The statements that rewrite a table's time texts from its integer times, for an old file whose
// schema changed.
inline constexpr const char* kChatMsgTimesFromIntegers =
    "update ChatMsg_ set Clienttime_ = datetime(Timeclient_, 'unixepoch')";
inline constexpr const char* kBulletinTimesFromIntegers =
    "update Bulletin_ set Timebulletin_ = datetime(BulletinTime_, 'unixepoch')";
inline constexpr const char* kGroupMessageTimesFromIntegers =
    "update GroupMessage_ set Clienttime_ = datetime(Timeclient_, 'unixepoch')";
// Runs the statements in order; the first failure ends the conversion (not reported: the file
// stays usable either way).
void RewriteTimeTexts(litesql::Database& db, std::initializer_list<const char*> statements);

// ---- paging ----

// One page of a paged query.
struct PageWindow {
  int32_t limit = 0;
  int32_t offset = 0;
};
// The window of a page counted from 1: limit = page size, offset = page size x (page - 1).
// nullopt (run no query) for page 0, a page size below 1, or an offset beyond 32 bits.
std::optional<PageWindow> PageToWindow(uint32_t page, int32_t pageSize);
// The page that holds the 1-based position: position / page size rounded up; 0 for position 0
// and for a page size below 1.
int32_t PageOfPosition(int32_t position, int32_t pageSize);

// ---- display rows ----

// The history kind of a chat message type: 0..6 -> 3, 7, 4, 5, 6, 8, 9; any other -> 3.
int32_t ChatKindOfMsgType(int32_t msgType);
// Fill `record` from a row (fields the row does not give keep their values).
void ChatRowToHistory(const MsgDatabase::ChatMsg& row, HistoryRecord& record);
void BulletinRowToHistory(const MsgDatabase::Bulletin& row, HistoryRecord& record);
// The record of a chat message as its display row (msgId, the row id, as ChatRowToInfo gives it);
// the texts are moved.
void ChatInfoToHistory(ChatMsgInfo&& info, HistoryRecord& record);

// Whether a display row shows the chat message record's field (ChatInfoToHistory takes it): the
// message id and file id are not shown and the row id stands in "msgId", nor is the read mark.
constexpr bool ShownInHistory(std::string_view field) {
  return field != "msgId" && field != "fileId" && field != "isRead";
}
// Whether a display row is read from the column of a line of the chat field list.
constexpr bool ReadForHistory(fields::Form form, std::string_view field) {
  return fields::Loads(form) && ShownInHistory(field);
}

namespace detail {
#define VELOTRIX_COUNT_READ_(field, pbField, column, form) \
  +(ReadForHistory(fields::Form::form, #field) ? 1 : 0)
inline constexpr size_t kChatHistoryColumnCount =
    1 + VELOTRIX_CHAT_MSG_FIELDS(VELOTRIX_COUNT_READ_);
#undef VELOTRIX_COUNT_READ_
}  // namespace detail

// The "ChatMsg_" columns a display row is read from without a row object, which spares building
// one for each row of a large result: the row id, then the column of every line of the chat field
// list (db/record_fields.h) that is read back into a field the display row shows, in the list's
// order.
inline constexpr std::array<std::string_view, detail::kChatHistoryColumnCount>
    kChatHistoryColumnNames = [] {
      std::array<std::string_view, detail::kChatHistoryColumnCount> names{};
      size_t at = 0;
      names[at++] = "id_";
#define VELOTRIX_READ_NAME_(field, pbField, column, form) \
  if (ReadForHistory(fields::Form::form, #field)) names[at++] = #column "_";
      VELOTRIX_CHAT_MSG_FIELDS(VELOTRIX_READ_NAME_)
#undef VELOTRIX_READ_NAME_
      return names;
    }();
// Where a column stands among them; -1 when it is not one of them.
constexpr int ChatHistoryColumn(std::string_view name) {
  for (size_t i = 0; i < kChatHistoryColumnNames.size(); ++i) {
    if (kChatHistoryColumnNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}
inline constexpr int kChatHistoryToColumn = ChatHistoryColumn("touid_");
inline constexpr int kChatHistoryFromColumn = ChatHistoryColumn("fromuid_");
static_assert(kChatHistoryToColumn > 0 && kChatHistoryFromColumn > 0);
// The names joined with ",": "id_,msgid_,msgType_,...".
std::string ChatHistoryColumns();

// TextToTime for the many rows of one query, with the same results: a text of a day whose UTC
// offset holds all day (and some way either side) is counted from that day's midnight, which is
// worked out once; the texts of other days (a daylight-saving change, a leap second, a date that
// does not exist) each go to TextToTime. Used by one thread.
class TimeTextReader {
 public:
  int32_t Read(std::string_view text);
  // The text the last Read was given.
  std::string_view LastText() const { return lastText_; }

 private:
  // Local midnight of the day year * 10000 + month * 100 + day; nullopt: not such a day.
  std::optional<int64_t> PlainMidnight(int32_t year, int32_t month, int32_t day);
  // PlainMidnight of the day `key`, worked out once for each day.
  std::optional<int64_t> Midnight(int32_t key, int32_t year, int32_t month, int32_t day);
  std::map<int32_t, std::optional<int64_t>> days_;
  // The day read last, which the next text most often shares.
  int32_t lastDay_ = -1;
  std::optional<int64_t> lastMidnight_;
  std::string lastText_;
};
// The receiver and sender texts of a result row, which the caller read already: each call on a
// reader costs.
struct ChatRowUsers {
  std::string_view to;
  std::string_view from;
};
// As ChatRowToInfo, from a result row of ChatHistoryColumns(): the same record as the row object
// of that row gives, but for the fields a display row does not show (ShownInHistory), which keep
// their values. `times` reads the time text; `users`, when given, the row's two users.
void ChatColumnsToInfo(const litesql::RowReader& row, TimeTextReader& times, ChatMsgInfo& info,
                       const ChatRowUsers* users = nullptr);
// The record as the running history stores it: a time not above 1997 replaced by the server
// time, an empty guid by a new one.
ChatMsgInfo AsStored(ChatMsgInfo info, HistoryDBLinks& links);
BulletinInfo AsStored(BulletinInfo info, HistoryDBLinks& links);
GroupMsgInfo AsStored(GroupMsgInfo info, HistoryDBLinks& links);
// The record of a "ChatMsg_" row (msgId is the row id) and the row of a record (AsStored): numbers
// as decimal text, the integer time column the stored time.
ChatMsgInfo ChatRowToInfo(const MsgDatabase::ChatMsg& row);
void ChatMsgInfoToRow(const ChatMsgInfo& info, HistoryDBLinks& links, MsgDatabase::ChatMsg& row);
// The record of a "GroupMessage_" row and the row of a record, as the chat conversions; the
// integer time is the stored time widened with its sign.
GroupMsgInfo GroupRowToMsgInfo(const GroupMsgDatabase::GroupMessage& row);
void GroupMsgInfoToRow(const GroupMsgInfo& info, HistoryDBLinks& links,
                       GroupMsgDatabase::GroupMessage& row);

// The history kind of a group message type: 20, 21, 22 -> 12, 13, 14; any other -> 11.
int32_t GroupKindOfMsgType(int32_t msgType);
// The display row of a group message, without its names (msgId is the row id; toUid and groupId
// are both the group).
HistoryRecord GroupRowToHistory(const GroupMsgDatabase::GroupMessage& row);

// The category of the first group of the list with the id; -1 when none has it.
int32_t CategoryOfGroup(const std::vector<MyGroupInfo>& groups, int32_t groupId);
// Whether a category-filtered view takes a row of this category: a category of 0 or less
// always; above 0 by the selector: 0 none, 1 categories 5 and 4999, 5 or 4999 that one, any
// other value all.
bool SelectorTakesCategory(int32_t selector, int32_t category);

// Appends `record` to the list of its day (DayKeyOfTime of record.time); false, nothing added,
// when the day has no key.
bool AddToDay(DayMap& days, HistoryRecord record);

}  // namespace history
}  // namespace velotrix
