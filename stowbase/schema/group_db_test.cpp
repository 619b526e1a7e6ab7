// group.db: the schema items and schema_ rows character for character, create/reopen, the upgrade
// of an older GroupUserList_, the absence of unique rules and the 64-bit group and user ids.
#include "schema/group_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "litesql/datasource.h"
#include "litesql/testing/test_support.h"
#include "stowbase/testing/schema_test_support.h"

namespace GroupDatabase {
namespace {

using litesql::Record;
using litesql::Records;
using litesql::select;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace testing = litesql::testing;

// Items are compared by position: 0 is schema_, 1 to 4 are the tables and 5 to 8 their id indexes
// in the same order. The upgrade test takes the GroupUserList_ entry as kItems[3], so inserting a
// table before it means changing that number.
const schema_testing::Item kItems[] = {
    {"schema_", "table", "CREATE TABLE schema_ (name_ TEXT, type_ TEXT, sql_ TEXT)"},
    {"GroupDetail_", "table",
     "CREATE TABLE GroupDetail_ (id_ INTEGER PRIMARY KEY,type_ TEXT,groupID_ BIGINT,groupNum_ "
     "BIGINT,groupName_ TEXT,creatorID_ BIGINT,creatorName_ TEXT,groupTime_ BIGINT,groupNote_ "
     "TEXT,allowModifyGroupNickName_ INTEGER,groupMessageSet_ INTEGER,groupCategoryID_ "
     "INTEGER,typeID_ INTEGER,brief_ TEXT,theme_ TEXT,keyWords_ TEXT,auth_ INTEGER,groupImage_ "
     "TEXT)"},
    {"GroupCategory_", "table",
     "CREATE TABLE GroupCategory_ (id_ INTEGER PRIMARY KEY,type_ TEXT,groupCategoryID_ "
     "INTEGER,groupCategoryName_ TEXT)"},
    {"GroupUserList_", "table",
     "CREATE TABLE GroupUserList_ (id_ INTEGER PRIMARY KEY,type_ TEXT,groupID_ BIGINT,userID_ "
     "BIGINT,userName_ TEXT,nickName_ TEXT,groupNickName_ TEXT,allowModifyGroupNickName_ "
     "INTEGER,userNum_ BIGINT,status_ INTEGER,loginType_ INTEGER,memberType_ TEXT,lastChatTime_ "
     "TEXT,headerid_ INTEGER,headerImage_ TEXT,isDeleted_ INTEGER)"},
    {"GroupPIC_", "table",
     "CREATE TABLE GroupPIC_ (id_ INTEGER PRIMARY KEY,type_ TEXT,groupID_ BIGINT,groupImage_ "
     "TEXT)"},
    {"GroupDetail_id_idx", "index", "CREATE INDEX GroupDetail_id_idx ON GroupDetail_ (id_)"},
    {"GroupCategory_id_idx", "index", "CREATE INDEX GroupCategory_id_idx ON GroupCategory_ (id_)"},
    {"GroupUserList_id_idx", "index", "CREATE INDEX GroupUserList_id_idx ON GroupUserList_ (id_)"},
    {"GroupPIC_id_idx", "index", "CREATE INDEX GroupPIC_id_idx ON GroupPIC_ (id_)"},
};

class GroupDb : public ::testing::Test {
 protected:
  std::string Conn() const { return testing::ConnectionText(dir_.File("group.db")); }
  // Opens the file and writes the schema. The caller owns the connection and must let it go before
  // a test reopens the same file.
  std::unique_ptr<GroupDB> Created() {
    auto db = std::make_unique<GroupDB>("sqlite3", Conn());
    db->create();
    return db;
  }

  // A member, so that repeated calls of Conn() in one test lead to the same file.
  testing::TempDir dir_;
};

TEST_F(GroupDb, SchemaIsTheNineItemsCharacterForCharacter) {
  // Construction alone is enough here, since the schema is composed from the row classes and not
  // read from the file.
  const GroupDB db("sqlite3", Conn());
  schema_testing::ExpectSchema(db, kItems);
}

TEST_F(GroupDb, NewFileRecordsEveryItemAndReopensWithoutUpgrade) {
  schema_testing::ExpectCreatedAndReopened<GroupDB>(Conn(), kItems);
}

TEST_F(GroupDb, GroupUserListWithoutIsDeletedIsRebuiltKeepingItsValues) {
  {
    const auto db = Created();
    // The older layout differs from the current one only by the missing last column isDeleted_, so
    // any other change seen after the upgrade comes from the copying.
    schema_testing::MakeOlderTable(
        *db, "GroupUserList_",
        "CREATE TABLE GroupUserList_ (id_ INTEGER PRIMARY KEY,type_ TEXT,groupID_ BIGINT,userID_ "
        "BIGINT,userName_ TEXT,nickName_ TEXT,groupNickName_ TEXT,allowModifyGroupNickName_ "
        "INTEGER,userNum_ BIGINT,status_ INTEGER,loginType_ INTEGER,memberType_ "
        "TEXT,lastChatTime_ TEXT,headerid_ INTEGER,headerImage_ TEXT)");
    // The group id 4294967297 is 2^32+1 and would turn into 1 if cut to 32 bits. The name outside
    // ASCII shows whether text survives the copy unchanged.
    db->execute(
        "INSERT INTO GroupUserList_ (type_,groupID_,userID_,userName_,groupNickName_,"
        "allowModifyGroupNickName_,memberType_,lastChatTime_) VALUES ('GroupUserList',"
        "4294967297,4294967295,'wang','老王',1,'admin','1700000000')");
    // A row in a table that needs no rebuild, read back at the end to show that it was left alone.
    GroupDetail group(*db);
    group.groupID = int64_t{4294967297};
    group.groupName = "Suppliers";
    group.update();
  }
  const auto db = schema_testing::ReopenAndUpgrade<GroupDB>(Conn(), kItems[3]);
  // The old id_ of 1 is expected back, so rows are copied with their keys and not numbered anew.
  // The closing "1" says that isDeleted_ is NULL.
  EXPECT_EQ(db->query("SELECT id_,type_,groupID_,userID_,userName_,groupNickName_,"
                      "allowModifyGroupNickName_,memberType_,lastChatTime_,isDeleted_ IS NULL "
                      "FROM GroupUserList_"),
            (Records{{"1", "GroupUserList", "4294967297", "4294967295", "wang", "老王", "1",
                      "admin", "1700000000", "1"}}));
  const GroupUserList member = select<GroupUserList>(*db).one();
  EXPECT_EQ(member.groupID.value(), 4294967297);
  // The NULL left by the upgrade reads as false, so a member stored before the column existed
  // counts as not deleted.
  EXPECT_FALSE(member.isDeleted.value());
  EXPECT_EQ(select<GroupDetail>(*db).one().groupName.value(), "Suppliers");
}

TEST_F(GroupDb, ColumnTypesOfTheFlags) {
  using schema_testing::ColumnsOfType;
  const auto ofType = [](litesql::AT_field_type type) {
    return ColumnsOfType<GroupDetail, GroupCategory, GroupUserList, GroupPIC>(type);
  };
  // The CREATE texts show boolean and integer columns alike as INTEGER, so the schema tests cannot
  // tell them apart. Only the type codes reveal a flag declared with the wrong kind.
  EXPECT_THAT(ofType(litesql::A_field_type_boolean),
              ElementsAre("GroupDetail_.allowModifyGroupNickName_",
                          "GroupUserList_.allowModifyGroupNickName_", "GroupUserList_.isDeleted_"));
  // Times are kept as a bigint (groupTime) or as text (lastChatTime), so no column carries the
  // datetime code.
  EXPECT_THAT(ofType(litesql::A_field_type_datetime), IsEmpty());
}

TEST_F(GroupDb, RepeatedGroupIdsAreAllKept) {
  const auto db = Created();
  for (int i = 0; i < 2; ++i) {
    GroupDetail group(*db);
    group.groupID = 7;
    group.update();
    GroupPIC picture(*db);
    picture.groupID = 7;
    picture.update();
    // A row skipped by a unique rule would raise no error, so being stored is checked in both
    // rounds. The second round is the one that matters.
    EXPECT_TRUE(group.isInDatabase() && picture.isInDatabase());
  }
  EXPECT_EQ(select<GroupDetail>(*db, GroupDetail::GroupID == 7).count(), 2);
  EXPECT_EQ(select<GroupPIC>(*db, GroupPIC::GroupID == 7).count(), 2);
}

TEST_F(GroupDb, IdsReadWholeWhereBigintAndSaturatedWhereInteger) {
  // No tables are needed: the row objects below are filled from result rows given by hand, in
  // column order starting with id_ and type_.
  const GroupDB db("sqlite3", Conn());
  const GroupUserList member(db, Record{"1", "GroupUserList", "4294967297", "-4294967297"});
  EXPECT_EQ(member.groupID.value(), 4294967297);
  EXPECT_EQ(member.userID.value(), -4294967297);
  const GroupCategory category(db, Record{"1", "GroupCategory", "4294967297"});
  // An integer column holds 32 bits. 4294967297 is clamped to 2147483647; plain truncation would
  // give 1, which could pass for a real category.
  EXPECT_EQ(category.groupCategoryID.value(), std::numeric_limits<int32_t>::max());
  // Ten values fill positions 0 to 9, and the last of them is allowModifyGroupNickName.
  // groupImage, the final column at position 17, gets none and so keeps its marked new-row value.
  const GroupDetail detail(db,
                           Record{"1", "GroupDetail", "1", "2", "n", "3", "c", "4", "note", "1"});
  EXPECT_TRUE(detail.allowModifyGroupNickName.value());
  EXPECT_FALSE(detail.allowModifyGroupNickName.modified());
  EXPECT_TRUE(detail.groupImage.value().empty() && detail.groupImage.modified());
}

}  // namespace
}  // namespace GroupDatabase
