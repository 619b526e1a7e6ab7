// The field lists against what they describe: each list names every column of each table that
// stores its record, once, and has one line for every field of the record, so a column or a field
// added without its line fails here.
#include "db/record_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "litesql/persistent.h"
#include "schema/group_db.h"
#include "schema/group_msg_db.h"
#include "schema/msg_db.h"
#include "schema/record_db.h"
#include "stowbase/group_records.h"
#include "stowbase/message_records.h"

namespace velotrix {
namespace {

using fields::Form;

// The columns a list names (a column is its field name and "_"), sorted.
#define VELOTRIX_LISTED_COLUMN_(field, pbField, column, form) \
  if (Form::form != Form::kNoColumn) names.push_back(#column "_");
// The record fields a list has a line for: a seconds column repeats its time field.
#define VELOTRIX_LISTED_FIELD_(field, pbField, column, form) \
  if (Form::form != Form::kSecondsColumn) names.push_back(#field);
#define VELOTRIX_LIST_NAMES_(Name, LIST, LINE) \
  std::vector<std::string> Name() {            \
    std::vector<std::string> names;            \
    LIST(LINE)                                 \
    std::sort(names.begin(), names.end());     \
    return names;                              \
  }
VELOTRIX_LIST_NAMES_(ChatMsgColumns, VELOTRIX_CHAT_MSG_FIELDS, VELOTRIX_LISTED_COLUMN_)
VELOTRIX_LIST_NAMES_(BulletinColumns, VELOTRIX_BULLETIN_FIELDS, VELOTRIX_LISTED_COLUMN_)
VELOTRIX_LIST_NAMES_(GroupMsgColumns, VELOTRIX_GROUP_MSG_FIELDS, VELOTRIX_LISTED_COLUMN_)
VELOTRIX_LIST_NAMES_(MyGroupColumns, VELOTRIX_MY_GROUP_FIELDS, VELOTRIX_LISTED_COLUMN_)
VELOTRIX_LIST_NAMES_(GroupMemberColumns, VELOTRIX_GROUP_MEMBER_FIELDS, VELOTRIX_LISTED_COLUMN_)
VELOTRIX_LIST_NAMES_(ChatMsgFields, VELOTRIX_CHAT_MSG_FIELDS, VELOTRIX_LISTED_FIELD_)
VELOTRIX_LIST_NAMES_(BulletinFields, VELOTRIX_BULLETIN_FIELDS, VELOTRIX_LISTED_FIELD_)
VELOTRIX_LIST_NAMES_(GroupMsgFields, VELOTRIX_GROUP_MSG_FIELDS, VELOTRIX_LISTED_FIELD_)
VELOTRIX_LIST_NAMES_(MyGroupFields, VELOTRIX_MY_GROUP_FIELDS, VELOTRIX_LISTED_FIELD_)
VELOTRIX_LIST_NAMES_(GroupMemberFields, VELOTRIX_GROUP_MEMBER_FIELDS, VELOTRIX_LISTED_FIELD_)

// The columns of a row class but id_ and type_, which no record fills, sorted.
template <class Row>
std::vector<std::string> TableColumns() {
  std::vector<litesql::FieldType> types;
  Row::getFieldTypes(types);
  std::vector<std::string> names;
  for (const litesql::FieldType& type : types) {
    if (type.name() != "id_" && type.name() != "type_") names.push_back(type.name());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The number of fields of an aggregate: the most initialisers it takes.
struct AnyValue {
  template <class T>
  operator T() const;  // NOLINT: converts to every field's type, unevaluated only
};
template <class T, class... Values>
constexpr size_t FieldCount() {
  if constexpr (requires { T{Values{}..., AnyValue{}}; }) {
    return FieldCount<T, Values..., AnyValue>();
  } else {
    return sizeof...(Values);
  }
}

TEST(RecordFields, EachListNamesEveryColumnOfItsTablesOnce) {
  EXPECT_EQ(ChatMsgColumns(), TableColumns<MsgDatabase::ChatMsg>());
  EXPECT_EQ(ChatMsgColumns(), TableColumns<RecordDatabase::ChatMsg>());
  EXPECT_EQ(BulletinColumns(), TableColumns<MsgDatabase::Bulletin>());
  EXPECT_EQ(BulletinColumns(), TableColumns<RecordDatabase::Bulletin>());
  EXPECT_EQ(GroupMsgColumns(), TableColumns<GroupMsgDatabase::GroupMessage>());
  EXPECT_EQ(GroupMsgColumns(), TableColumns<RecordDatabase::GroupMessage>());
  EXPECT_EQ(MyGroupColumns(), TableColumns<GroupDatabase::GroupDetail>());
  EXPECT_EQ(GroupMemberColumns(), TableColumns<GroupDatabase::GroupUserList>());
}

TEST(RecordFields, EachListHasOneLinePerFieldOfItsRecord) {
  const struct {
    const char* record;
    std::vector<std::string> listed;
    size_t fields;
  } kCases[] = {
      {"ChatMsgInfo", ChatMsgFields(), FieldCount<ChatMsgInfo>()},
      {"BulletinInfo", BulletinFields(), FieldCount<BulletinInfo>()},
      {"GroupMsgInfo", GroupMsgFields(), FieldCount<GroupMsgInfo>()},
      {"MyGroupInfo", MyGroupFields(), FieldCount<MyGroupInfo>()},
      {"GroupMemberInfo", GroupMemberFields(), FieldCount<GroupMemberInfo>()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(c.listed.size(), c.fields);
    EXPECT_EQ(std::adjacent_find(c.listed.begin(), c.listed.end()), c.listed.end());  // no repeat
  }
}

}  // namespace
}  // namespace velotrix
