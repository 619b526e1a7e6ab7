// MsgDB.db, the one-to-one chat history of one account: its database class and one row class per
// table, each declared once by its column list (column order, type codes, constraint texts, new-row
// values and the CREATE statements all come from it). Row objects are used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "litesql/database.h"
#include "litesql/persistent.h"

// X(field, descriptor, kind, new-row value, options); see litesql/persistent.h. Message numbers and
// user ids of ChatMsg_ and Bulletin_ are decimal texts in string columns; Record.db holds them as
// numbers.
#define MSGDB_USERLOG_COLUMNS(X)                             \
  X(userID, UserID, bigint, 0, litesql::ColumnOptions())     \
  X(logTime, LogTime, datetime, 0, litesql::ColumnOptions()) \
  X(logType, LogType, integer, 0, litesql::ColumnOptions())  \
  X(logFileData, LogFileData, string, 0, litesql::ColumnOptions())

#define MSGDB_CHATMSG_COLUMNS(X)                                                       \
  X(msgid, Msgid, string, 0, litesql::ColumnOptions())                                 \
  X(msgType, MsgType, integer, 0, litesql::ColumnOptions())                            \
  X(handleType, HandleType, integer, 0, litesql::ColumnOptions())                      \
  X(chattime, Chattime, string, 0, litesql::ColumnOptions())                           \
  X(fileid, Fileid, string, 0, litesql::ColumnOptions())                               \
  X(filesize, Filesize, string, 0, litesql::ColumnOptions())                           \
  X(filepath, Filepath, string, 0, litesql::ColumnOptions())                           \
  X(msgGuid, MsgGuid, string, 0, litesql::ColumnOptions(" UNIQUE ON CONFLICT IGNORE")) \
  X(touid, Touid, string, 0, litesql::ColumnOptions())                                 \
  X(fromuid, Fromuid, string, 0, litesql::ColumnOptions())                             \
  X(timeclient, Timeclient, integer, 0, litesql::ColumnOptions())                      \
  X(clienttime, Clienttime, string, 0, litesql::ColumnOptions())                       \
  X(fontface, Fontface, string, 0, litesql::ColumnOptions())                           \
  X(fontcolor, Fontcolor, string, 0, litesql::ColumnOptions())                         \
  X(fontflag, Fontflag, integer, 0, litesql::ColumnOptions())                          \
  X(fontsize, Fontsize, integer, 0, litesql::ColumnOptions())                          \
  X(msg, Msg, string, 0, litesql::ColumnOptions())                                     \
  X(piccount, Piccount, integer, 0, litesql::ColumnOptions())                          \
  X(picpathname, Picpathname, string, 0, litesql::ColumnOptions())                     \
  X(isExe, IsExe, boolean, false, litesql::ColumnOptions())                            \
  X(isread, Isread, boolean, false, litesql::ColumnOptions())

#define MSGDB_CHATIMAGE_COLUMNS(X)                         \
  X(msgGuid, MsgGuid, string, 0, litesql::ColumnOptions()) \
  X(fromuid, Fromuid, bigint, 0, litesql::ColumnOptions()) \
  X(touid, Touid, bigint, 0, litesql::ColumnOptions())     \
  X(image, Image, string, 0, litesql::ColumnOptions())

#define MSGDB_BULLETIN_COLUMNS(X)                                                      \
  X(msgid, Msgid, string, 0, litesql::ColumnOptions())                                 \
  X(msgGuid, MsgGuid, string, 0, litesql::ColumnOptions(" UNIQUE ON CONFLICT IGNORE")) \
  X(groupid, Groupid, string, 0, litesql::ColumnOptions())                             \
  X(fromuid, Fromuid, string, 0, litesql::ColumnOptions())                             \
  X(touid, Touid, string, 0, litesql::ColumnOptions())                                 \
  X(bulletinType, BulletinType, integer, 0, litesql::ColumnOptions())                  \
  X(answerType, AnswerType, integer, 0, litesql::ColumnOptions())                      \
  X(bulletinTime, BulletinTime, integer, 0, litesql::ColumnOptions())                  \
  X(timebulletin, Timebulletin, string, 0, litesql::ColumnOptions())                   \
  X(msg, Msg, string, 0, litesql::ColumnOptions())                                     \
  X(addmsg, Addmsg, string, 0, litesql::ColumnOptions())                               \
  X(username, Username, string, 0, litesql::ColumnOptions())                           \
  X(groupname, Groupname, string, 0, litesql::ColumnOptions())                         \
  X(handleType, HandleType, integer, 0, litesql::ColumnOptions())                      \
  X(isread, Isread, boolean, false, litesql::ColumnOptions())

namespace MsgDatabase {

// Part of the schema only: its table and index exist in every file, nothing reads or writes it.
class UserLog : public litesql::Persistent {
  LITESQL_ROW_CLASS(UserLog, MSGDB_USERLOG_COLUMNS)
};

// One chat message. A message whose msgGuid is stored already is skipped by the database: its
// update() leaves it not stored with id 0.
class ChatMsg : public litesql::Persistent {
  LITESQL_ROW_CLASS(ChatMsg, MSGDB_CHATMSG_COLUMNS)
};

// One picture of a chat message, joined to it by msgGuid (not unique: one row per picture).
class ChatImage : public litesql::Persistent {
  LITESQL_ROW_CLASS(ChatImage, MSGDB_CHATIMAGE_COLUMNS)
};

// One bulletin; unique by msgGuid like ChatMsg.
class Bulletin : public litesql::Persistent {
  LITESQL_ROW_CLASS(Bulletin, MSGDB_BULLETIN_COLUMNS)
};

// The database class of MsgDB.db. Construction opens the file (litesql::Database; throws its
// exceptions); it creates and checks nothing.
class MsgDB : public litesql::Database {
 public:
  MsgDB(std::string backendType, std::string connInfo, litesql::OpenOptions options = {});
  // The 9 items: schema_, the four tables, their four id indexes (no sequences with sqlite3).
  // Built anew on every call; touches no shared state.
  std::vector<SchemaItem> getSchema() const override;
  // The one-time initialisation: MsgDB.db has nothing to set up, so it does nothing.
  static void initialize();
};

}  // namespace MsgDatabase
