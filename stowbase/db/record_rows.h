// The rows of the records, made from their field lists (db/record_fields.h): StoreRow fills a row
// from a record, LoadRow a record from a row, for any row class whose columns the list names (the
// running history's and the archive's alike) and for the plain column values of a batch insert
// (the *Insert classes). Pure functions but for the local time of the time texts; an insert object
// is used by one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "db/db_access_util.h"
#include "db/history_query.h"
#include "db/record_fields.h"
#include "litesql/field.h"
#include "public/number_text.h"
#include "schema/group_msg_db.h"
#include "schema/msg_db.h"
#include "stowbase/group_records.h"
#include "stowbase/message_records.h"

namespace velotrix::fields {

// Whether a store fills the kSecondsColumn columns: the archive (Record.db) leaves them out.
enum class SecondsColumns { kStored, kLeftOut };

constexpr bool Stores(Form form, SecondsColumns seconds) {
  return form == Form::kValue || form == Form::kTimeText ||
         (form == Form::kSecondsColumn && seconds == SecondsColumns::kStored);
}
constexpr bool HasColumn(Form form) { return form != Form::kNoColumn; }

namespace detail {

template <class T>
const T& ValueOf(const litesql::Field<T>& column) {
  return column.value();
}
template <class T>
const T& ValueOf(const T& column) {
  return column;
}
template <class Column>
using ValueType = std::remove_cvref_t<decltype(ValueOf(std::declval<const Column&>()))>;

template <class V, class C>
inline constexpr bool kNoConversion = false;

}  // namespace detail

// One field into its column (a litesql::Field or a plain value), by the types at both ends:
// the same type is copied; an enumeration goes as its number; a 32-bit number becomes decimal text
// in a text column ("-5") and is widened without sign into a 64-bit one (-1 -> 4294967295).
// kTimeText writes local time text; kSecondsColumn widens with the sign (the seconds of a moment).
template <Form form, class V, class Column>
void Store(const V& value, Column& column) {
  using C = detail::ValueType<Column>;
  if constexpr (std::is_enum_v<V>) {
    Store<form>(static_cast<std::underlying_type_t<V>>(value), column);
  } else if constexpr (form == Form::kTimeText) {
    column = history::TimeToText(value);
  } else if constexpr (form == Form::kSecondsColumn) {
    column = static_cast<C>(value);
  } else if constexpr (std::is_same_v<V, C>) {
    column = value;
  } else if constexpr (std::is_same_v<V, int32_t> && std::is_same_v<C, std::string>) {
    column = NumberToText(value);
  } else if constexpr (std::is_same_v<V, int32_t> && std::is_same_v<C, int64_t>) {
    column = db::WidenUserId(value);
  } else {
    static_assert(detail::kNoConversion<V, C>, "no conversion of this field into this column");
  }
}

// The reverse of Store: decimal text reads as atol does on 32-bit Windows, a 64-bit number gives
// its low 32 bits, a time text its moment (0 when it is none).
template <Form form, class Column, class V>
void Load(const Column& column, V& value) {
  using C = detail::ValueType<Column>;
  const C& stored = detail::ValueOf(column);
  if constexpr (std::is_enum_v<V>) {
    std::underlying_type_t<V> number{};
    Load<form>(column, number);
    value = static_cast<V>(number);
  } else if constexpr (form == Form::kTimeText) {
    value = history::TextToTime(stored);
  } else if constexpr (std::is_same_v<V, C>) {
    value = stored;
  } else if constexpr (std::is_same_v<V, int32_t> && std::is_same_v<C, std::string>) {
    value = Atol32(stored);
  } else if constexpr (std::is_same_v<V, int32_t> && std::is_same_v<C, int64_t>) {
    value = db::NarrowUserId(stored);
  } else {
    static_assert(detail::kNoConversion<V, C>, "no conversion of this column into this field");
  }
}

// The lines of a list as statements; a line without a column is never instantiated, since its
// row expression depends on the row type.
#define VELOTRIX_STORE_LINE_(field, pbField, column, form)                           \
  if constexpr (::velotrix::fields::Stores(::velotrix::fields::Form::form, seconds)) \
    ::velotrix::fields::Store<::velotrix::fields::Form::form>(record.field, row.column);
#define VELOTRIX_LOAD_LINE_(field, pbField, column, form)                  \
  if constexpr (::velotrix::fields::Loads(::velotrix::fields::Form::form)) \
    ::velotrix::fields::Load<::velotrix::fields::Form::form>(row.column, record.field);

// StoreRow: every column of the list that the store fills, from the record; the other columns of
// the row keep their values. LoadRow: every field of the list read from its column; the other
// fields keep theirs.
#define VELOTRIX_ROW_CONVERSIONS_(Record, LIST)                          \
  template <SecondsColumns seconds = SecondsColumns::kStored, class Row> \
  void StoreRow(const Record& record, Row& row) {                        \
    LIST(VELOTRIX_STORE_LINE_)                                           \
  }                                                                      \
  template <class Row>                                                   \
  void LoadRow(const Row& row, Record& record) {                         \
    LIST(VELOTRIX_LOAD_LINE_)                                            \
  }

VELOTRIX_ROW_CONVERSIONS_(ChatMsgInfo, VELOTRIX_CHAT_MSG_FIELDS)
VELOTRIX_ROW_CONVERSIONS_(BulletinInfo, VELOTRIX_BULLETIN_FIELDS)
VELOTRIX_ROW_CONVERSIONS_(GroupMsgInfo, VELOTRIX_GROUP_MSG_FIELDS)
VELOTRIX_ROW_CONVERSIONS_(MyGroupInfo, VELOTRIX_MY_GROUP_FIELDS)
VELOTRIX_ROW_CONVERSIONS_(GroupMemberInfo, VELOTRIX_GROUP_MEMBER_FIELDS)

#undef VELOTRIX_ROW_CONVERSIONS_
#undef VELOTRIX_LOAD_LINE_
#undef VELOTRIX_STORE_LINE_

// The plain values of a row class's columns in column order, declared from its schema column list
// (COLUMNS), for a batch insert without a row object: Bind gives the insert statement's values,
// id_ NULL (SQLite assigns it) and type_ the row class's type name. The values view this object.
#define VELOTRIX_PLAIN_MEMBER_(field, Desc, kind, def, options) \
  ::litesql::kinds::kind::type field{};
#define VELOTRIX_PLAIN_COUNT_(field, Desc, kind, def, options) +1
#define VELOTRIX_PLAIN_BIND_(field, Desc, kind, def, options) \
  values[at++] = ::litesql::convert::ToBind(field);
#define VELOTRIX_PLAIN_ROW(Name, COLUMNS)                                                        \
  struct Name {                                                                                  \
    static constexpr size_t kColumns = 2 COLUMNS(VELOTRIX_PLAIN_COUNT_);                         \
    COLUMNS(VELOTRIX_PLAIN_MEMBER_)                                                              \
    void Bind(std::string_view type, std::array<::litesql::BindValue, kColumns>& values) const { \
      size_t at = 0;                                                                             \
      values[at++] = ::litesql::BindValue::Null();                                               \
      values[at++] = ::litesql::BindValue::Text(type);                                           \
      COLUMNS(VELOTRIX_PLAIN_BIND_)                                                              \
    }                                                                                            \
  };

VELOTRIX_PLAIN_ROW(ChatMsgColumns, MSGDB_CHATMSG_COLUMNS)
VELOTRIX_PLAIN_ROW(BulletinColumns, MSGDB_BULLETIN_COLUMNS)
VELOTRIX_PLAIN_ROW(GroupMessageColumns, GROUPMSGDB_GROUPMESSAGE_COLUMNS)

#undef VELOTRIX_PLAIN_ROW
#undef VELOTRIX_PLAIN_BIND_
#undef VELOTRIX_PLAIN_COUNT_
#undef VELOTRIX_PLAIN_MEMBER_

// A new row of a record as a batch of the running history stores it, without a row object: the
// values StoreRow gives a row object of Row, in the column order of Row's insert statement (Sql).
// `stored` is the record as stored (history::AsStored). Bind the values while this object lives.
template <class Row, class Columns>
class RowInsert {
 public:
  template <class Record>
  explicit RowInsert(const Record& stored) {
    StoreRow(stored, columns_);
    columns_.Bind(Row::type__, values_);
  }
  RowInsert(const RowInsert&) = delete;
  RowInsert& operator=(const RowInsert&) = delete;
  static const std::string& Sql() { return Row::rowSql__().insert; }
  std::span<const litesql::BindValue> Values() const { return values_; }

 private:
  Columns columns_;
  std::array<litesql::BindValue, Columns::kColumns> values_;
};

}  // namespace velotrix::fields

namespace velotrix::history {

// The inserts of a batch of the writer: the record as AsStored makes it, bound to the table's
// insert, which the connection prepares once.
class ChatMsgInsert : public fields::RowInsert<MsgDatabase::ChatMsg, fields::ChatMsgColumns> {
 public:
  ChatMsgInsert(const ChatMsgInfo& info, HistoryDBLinks& links)
      : RowInsert(AsStored(info, links)) {}
};
class BulletinInsert : public fields::RowInsert<MsgDatabase::Bulletin, fields::BulletinColumns> {
 public:
  BulletinInsert(const BulletinInfo& info, HistoryDBLinks& links)
      : RowInsert(AsStored(info, links)) {}
};
class GroupMessageInsert
    : public fields::RowInsert<GroupMsgDatabase::GroupMessage, fields::GroupMessageColumns> {
 public:
  GroupMessageInsert(const GroupMsgInfo& info, HistoryDBLinks& links)
      : RowInsert(AsStored(info, links)) {}
};

}  // namespace velotrix::history
