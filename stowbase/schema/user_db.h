// user.db, the database of one messenger account: its database class and one row class per table,
// each declared once by its column list (column order, type codes, new-row values and the CREATE
// statements all come from it). Row objects are used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "litesql/database.h"
#include "litesql/persistent.h"

// X(field, descriptor, kind, new-row value, options); see litesql/persistent.h.
#define USERDB_USERINFO_COLUMNS(X)                                       \
  X(userID, UserID, bigint, 0, litesql::ColumnOptions())                 \
  X(domain, Domain, string, 0, litesql::ColumnOptions())                 \
  X(domainUserID, DomainUserID, string, 0, litesql::ColumnOptions())     \
  X(domainUsername, DomainUsername, string, 0, litesql::ColumnOptions()) \
  X(domainEmail, DomainEmail, string, 0, litesql::ColumnOptions())       \
  X(nickName, NickName, string, 0, litesql::ColumnOptions())             \
  X(userName, UserName, string, 0, litesql::ColumnOptions())             \
  X(remark, Remark, string, 0, litesql::ColumnOptions())                 \
  X(showname, Showname, string, 0, litesql::ColumnOptions())             \
  X(theme, Theme, string, 0, litesql::ColumnOptions())                   \
  X(status, Status, integer, 0, litesql::ColumnOptions())                \
  X(groupID, GroupID, integer, 0, litesql::ColumnOptions())              \
  X(lastChatTime, LastChatTime, integer, 0, litesql::ColumnOptions())    \
  X(imagefileid, Imagefileid, string, 0, litesql::ColumnOptions())       \
  X(imagemd5, Imagemd5, string, 0, litesql::ColumnOptions())             \
  X(image, Image, string, 0, litesql::ColumnOptions())                   \
  X(sysimage, Sysimage, integer, 0, litesql::ColumnOptions())            \
  X(depart, Depart, string, 0, litesql::ColumnOptions())                 \
  X(departid, Departid, integer, 0, litesql::ColumnOptions())            \
  X(idcard, Idcard, string, 0, litesql::ColumnOptions())                 \
  X(activeflag, Activeflag, boolean, false, litesql::ColumnOptions())    \
  X(telephone, Telephone, string, 0, litesql::ColumnOptions())           \
  X(isrecent, Isrecent, boolean, false, litesql::ColumnOptions())        \
  X(isDeleted, IsDeleted, boolean, false, litesql::ColumnOptions())

#define USERDB_GROUPINFO_COLUMNS(X)                         \
  X(groupID, GroupID, integer, 0, litesql::ColumnOptions()) \
  X(groupName, GroupName, string, 0, litesql::ColumnOptions())

#define USERDB_HEADIMAGE_COLUMNS(X)                        \
  X(headid, Headid, integer, 0, litesql::ColumnOptions())  \
  X(headMD5, HeadMD5, string, 0, litesql::ColumnOptions()) \
  X(headName, HeadName, string, 0, litesql::ColumnOptions())

#define USERDB_EMOTIONSHOW_COLUMNS(X)                                        \
  X(emotionID, EmotionID, integer, 0, litesql::ColumnOptions())              \
  X(emotionType, EmotionType, integer, 0, litesql::ColumnOptions())          \
  X(emotionMD5, EmotionMD5, string, 0, litesql::ColumnOptions())             \
  X(emotionName, EmotionName, string, 0, litesql::ColumnOptions())           \
  X(emotionMeaning, EmotionMeaning, string, 0, litesql::ColumnOptions())     \
  X(emotionShortcuts, EmotionShortcuts, string, 0, litesql::ColumnOptions()) \
  X(emotionUse, EmotionUse, boolean, false, litesql::ColumnOptions())

#define USERDB_GBLASTTIME_COLUMNS(X)                        \
  X(groupID, GroupID, integer, 0, litesql::ColumnOptions()) \
  X(lastChatTime, LastChatTime, integer, 0, litesql::ColumnOptions())

namespace UserDatabase {

// One contact; the access object finds a contact's row by userID (the schema enforces nothing).
class UserInfo : public litesql::Persistent {
  LITESQL_ROW_CLASS(UserInfo, USERDB_USERINFO_COLUMNS)
};

class GroupInfo : public litesql::Persistent {
  LITESQL_ROW_CLASS(GroupInfo, USERDB_GROUPINFO_COLUMNS)
};

// The owner's own head pictures; the same columns as sys.db's built-in Headimage_.
class Headimage : public litesql::Persistent {
  LITESQL_ROW_CLASS(Headimage, USERDB_HEADIMAGE_COLUMNS)
};

// The owner's custom emotions; sys.db's EmotionShow_ lacks emotionType_.
class EmotionShow : public litesql::Persistent {
  LITESQL_ROW_CLASS(EmotionShow, USERDB_EMOTIONSHOW_COLUMNS)
};

// The time of the newest item per key: 1 bulletins, 2 group bulletins, else a chat group's number.
class GBLastTime : public litesql::Persistent {
  LITESQL_ROW_CLASS(GBLastTime, USERDB_GBLASTTIME_COLUMNS)
};

// The database class of user.db. Construction opens the file (litesql::Database; throws its
// exceptions: "Unknown backend: <name>" for any backend but "sqlite3"); it creates and checks
// nothing, and writes no row (the two GBLastTime_ rows come from the access object).
class UserDB : public litesql::Database {
 public:
  UserDB(std::string backendType, std::string connInfo);
  // The 11 items: schema_, the five tables, their five id indexes (no sequences with sqlite3).
  // Built anew on every call; touches no shared state.
  std::vector<SchemaItem> getSchema() const override;
  // The one-time initialisation: user.db has no value lists, so it does nothing.
  static void initialize();
};

}  // namespace UserDatabase
