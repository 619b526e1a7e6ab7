#include "cache/message_codec.h"

#include <algorithm>
#include <type_traits>

#include "db/record_fields.h"
#include "public/number_text.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/pb_io.h"

// The stored forms are ::db's messages, spelled in full: velotrix::db names the database helpers.
namespace velotrix::detail {

namespace {

// A record field as its protobuf field holds it, by the types at both ends: the same type is
// copied; an enumeration goes as its number; a 32-bit id goes into a 64-bit field with the upper
// half zero and comes back as its low 32 bits; a flag in a number field is 1 or 0 and any
// non-zero number reads back as true.
template <class P, class V>
P ToPb(const V& value) {
  if constexpr (std::is_enum_v<V>) {
    return static_cast<P>(value);
  } else if constexpr (std::is_same_v<V, int32_t> && std::is_same_v<P, int64_t>) {
    return static_cast<int64_t>(static_cast<uint32_t>(value));
  } else if constexpr (std::is_same_v<V, bool> && !std::is_same_v<P, bool>) {
    return value ? 1 : 0;
  } else {
    static_assert(std::is_same_v<V, P>, "no conversion of this field into its protobuf field");
    return value;
  }
}

template <class V, class P>
V FromPb(const P& value) {
  if constexpr (std::is_enum_v<V>) {
    return static_cast<V>(value);
  } else if constexpr (std::is_same_v<V, int32_t> && std::is_same_v<P, int64_t>) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  } else if constexpr (std::is_same_v<V, bool> && !std::is_same_v<P, bool>) {
    return value != 0;
  } else {
    static_assert(std::is_same_v<V, P>, "no conversion of this protobuf field into its field");
    return value;
  }
}

constexpr bool HasPbField(fields::Form form) {
  return form != fields::Form::kSecondsColumn && form != fields::Form::kLoadOnly;
}

// Every field of the record's list into its protobuf field, and back from those the bytes hold
// (the others keep the record's default). A line without a protobuf field is never instantiated,
// since its expression depends on the message type.
#define VELOTRIX_TO_PB_LINE_(field, pbField, column, form) \
  if constexpr (HasPbField(fields::Form::form))            \
    pb.set_##pbField(ToPb<std::remove_cvref_t<decltype(pb.pbField())>>(record.field));
#define VELOTRIX_FROM_PB_LINE_(field, pbField, column, form) \
  if constexpr (HasPbField(fields::Form::form))              \
    if (pb.has_##pbField()) record.field = FromPb<decltype(record.field)>(pb.pbField());
#define VELOTRIX_PB_CONVERSIONS_(Record, LIST)    \
  template <class Pb>                             \
  void RecordToPb(const Record& record, Pb& pb) { \
    LIST(VELOTRIX_TO_PB_LINE_)                    \
  }                                               \
  template <class Pb>                             \
  void PbToRecord(const Pb& pb, Record& record) { \
    LIST(VELOTRIX_FROM_PB_LINE_)                  \
  }

VELOTRIX_PB_CONVERSIONS_(ChatMsgInfo, VELOTRIX_CHAT_MSG_FIELDS)
VELOTRIX_PB_CONVERSIONS_(BulletinInfo, VELOTRIX_BULLETIN_FIELDS)
VELOTRIX_PB_CONVERSIONS_(GroupMsgInfo, VELOTRIX_GROUP_MSG_FIELDS)

#undef VELOTRIX_PB_CONVERSIONS_
#undef VELOTRIX_FROM_PB_LINE_
#undef VELOTRIX_TO_PB_LINE_

template <class Pb, class Record>
std::string SerializeRecord(const Record& record) {
  Pb pb;
  RecordToPb(record, pb);
  return pb::Serialize(pb);
}

template <class Pb, class Record>
Record ParseRecord(std::string_view bytes) {
  Pb pb;
  // The fields read before a fault are used all the same, so the parse result does not matter.
  (void)pb::Parse(bytes, &pb);
  Record record;
  PbToRecord(pb, record);
  return record;
}

template <typename Record, typename TimeOf>
void StableSortByTime(std::vector<Record>& records, TimeOf timeOf) {
  std::stable_sort(records.begin(), records.end(), [&](const Record& a, const Record& b) {
    return static_cast<uint32_t>(timeOf(a)) < static_cast<uint32_t>(timeOf(b));
  });
}

}  // namespace

std::string SerializeChatMsg(const ChatMsgInfo& message) {
  return SerializeRecord<::db::Message>(message);
}

ChatMsgInfo ParseChatMsg(std::string_view bytes) {
  return ParseRecord<::db::Message, ChatMsgInfo>(bytes);
}

std::string SerializeBulletin(const BulletinInfo& bulletin) {
  return SerializeRecord<::db::BulletinMsg>(bulletin);
}

BulletinInfo ParseBulletin(std::string_view bytes) {
  return ParseRecord<::db::BulletinMsg, BulletinInfo>(bytes);
}

std::string SerializeGroupMsg(const GroupMsgInfo& message) {
  return SerializeRecord<::db::GroupMsg>(message);
}

GroupMsgInfo ParseGroupMsg(std::string_view bytes) {
  return ParseRecord<::db::GroupMsg, GroupMsgInfo>(bytes);
}

ChatReadMark ParseChatReadMark(std::string_view bytes) {
  ::db::ReadMsgType pb;
  (void)pb::Parse(bytes, &pb);
  ChatReadMark mark;
  mark.kind = pb.kind();
  mark.userId = FromPb<int32_t>(pb.userid());
  mark.msgGuids.assign(pb.msgguid().begin(), pb.msgguid().end());
  mark.rowIds.assign(pb.rowid().begin(), pb.rowid().end());
  return mark;
}

int32_t ParseQueuedId(std::string_view text) {
  // strtoul semantics read both "4294967295" and "-1" as the same 32 bits.
  return static_cast<int32_t>(Strtoul32(text));
}

void SortByTime(std::vector<ChatMsgInfo>& messages) {
  StableSortByTime(messages, [](const ChatMsgInfo& m) { return m.timeClient; });
}

void SortByTime(std::vector<HistoryRecord>& rows) {
  StableSortByTime(rows, [](const HistoryRecord& r) { return r.time; });
}

void SortByTime(HistoryDayMap& days) {
  for (auto& [day, rows] : days) SortByTime(rows);
}

void SortUniqueNames(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

int32_t PageOfGuid(const std::vector<HistoryRecord>& rows, const std::string& msgGuid,
                   uint32_t pageSize) {
  const auto found = std::find_if(rows.begin(), rows.end(),
                                  [&](const HistoryRecord& row) { return row.msgGuid == msgGuid; });
  const size_t position =
      found == rows.end() ? rows.size() : static_cast<size_t>(found - rows.begin()) + 1;
  if (position == 0 || pageSize == 0) return 0;
  return static_cast<int32_t>((position + pageSize - 1) / pageSize);
}

}  // namespace velotrix::detail
