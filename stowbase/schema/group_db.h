// group.db, the groups of one account (details, categories, members, pictures): its database class
// and one row class per table, each declared once by its column list (column order, type codes,
// new-row values and the CREATE statements all come from it). Row objects are used by one thread at
// a time.
#pragma once

#include <string>
#include <vector>

#include "litesql/database.h"
#include "litesql/persistent.h"

// X(field, descriptor, kind, new-row value, options); see litesql/persistent.h. No column is
// unique: the access objects find rows by groupID themselves.
#define GROUPDB_GROUPDETAIL_COLUMNS(X)                                                            \
  X(groupID, GroupID, bigint, 0, litesql::ColumnOptions())                                        \
  X(groupNum, GroupNum, bigint, 0, litesql::ColumnOptions())                                      \
  X(groupName, GroupName, string, 0, litesql::ColumnOptions())                                    \
  X(creatorID, CreatorID, bigint, 0, litesql::ColumnOptions())                                    \
  X(creatorName, CreatorName, string, 0, litesql::ColumnOptions())                                \
  X(groupTime, GroupTime, bigint, 0, litesql::ColumnOptions())                                    \
  X(groupNote, GroupNote, string, 0, litesql::ColumnOptions())                                    \
  X(allowModifyGroupNickName, AllowModifyGroupNickName, boolean, false, litesql::ColumnOptions()) \
  X(groupMessageSet, GroupMessageSet, integer, 0, litesql::ColumnOptions())                       \
  X(groupCategoryID, GroupCategoryID, integer, 0, litesql::ColumnOptions())                       \
  X(typeID, TypeID, integer, 0, litesql::ColumnOptions())                                         \
  X(brief, Brief, string, 0, litesql::ColumnOptions())                                            \
  X(theme, Theme, string, 0, litesql::ColumnOptions())                                            \
  X(keyWords, KeyWords, string, 0, litesql::ColumnOptions())                                      \
  X(auth, Auth, integer, 0, litesql::ColumnOptions())                                             \
  X(groupImage, GroupImage, string, 0, litesql::ColumnOptions())

#define GROUPDB_GROUPCATEGORY_COLUMNS(X)                                    \
  X(groupCategoryID, GroupCategoryID, integer, 0, litesql::ColumnOptions()) \
  X(groupCategoryName, GroupCategoryName, string, 0, litesql::ColumnOptions())

#define GROUPDB_GROUPUSERLIST_COLUMNS(X)                                                          \
  X(groupID, GroupID, bigint, 0, litesql::ColumnOptions())                                        \
  X(userID, UserID, bigint, 0, litesql::ColumnOptions())                                          \
  X(userName, UserName, string, 0, litesql::ColumnOptions())                                      \
  X(nickName, NickName, string, 0, litesql::ColumnOptions())                                      \
  X(groupNickName, GroupNickName, string, 0, litesql::ColumnOptions())                            \
  X(allowModifyGroupNickName, AllowModifyGroupNickName, boolean, false, litesql::ColumnOptions()) \
  X(userNum, UserNum, bigint, 0, litesql::ColumnOptions())                                        \
  X(status, Status, integer, 0, litesql::ColumnOptions())                                         \
  X(loginType, LoginType, integer, 0, litesql::ColumnOptions())                                   \
  X(memberType, MemberType, string, 0, litesql::ColumnOptions())                                  \
  X(lastChatTime, LastChatTime, string, 0, litesql::ColumnOptions())                              \
  X(headerid, Headerid, integer, 0, litesql::ColumnOptions())                                     \
  X(headerImage, HeaderImage, string, 0, litesql::ColumnOptions())                                \
  X(isDeleted, IsDeleted, boolean, false, litesql::ColumnOptions())

#define GROUPDB_GROUPPIC_COLUMNS(X)                        \
  X(groupID, GroupID, bigint, 0, litesql::ColumnOptions()) \
  X(groupImage, GroupImage, string, 0, litesql::ColumnOptions())

namespace GroupDatabase {

// One group of the user. A new row has an empty groupImage: no default head image at this layer.
class GroupDetail : public litesql::Persistent {
  LITESQL_ROW_CLASS(GroupDetail, GROUPDB_GROUPDETAIL_COLUMNS)
};

class GroupCategory : public litesql::Persistent {
  LITESQL_ROW_CLASS(GroupCategory, GROUPDB_GROUPCATEGORY_COLUMNS)
};

// One member of a group; lastChatTime is a text column, so it orders as text.
class GroupUserList : public litesql::Persistent {
  LITESQL_ROW_CLASS(GroupUserList, GROUPDB_GROUPUSERLIST_COLUMNS)
};

class GroupPIC : public litesql::Persistent {
  LITESQL_ROW_CLASS(GroupPIC, GROUPDB_GROUPPIC_COLUMNS)
};

// The database class of group.db. Construction opens the file (litesql::Database; throws its
// exceptions); it creates and checks nothing.
class GroupDB : public litesql::Database {
 public:
  GroupDB(std::string backendType, std::string connInfo);
  // The 9 items: schema_, the four tables, their four id indexes (no sequences with sqlite3).
  // Built anew on every call; touches no shared state.
  std::vector<SchemaItem> getSchema() const override;
  // The one-time initialisation: group.db has nothing to set up, so it does nothing.
  static void initialize();
};

}  // namespace GroupDatabase
