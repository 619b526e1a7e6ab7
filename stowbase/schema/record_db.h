// Record.db, the history archive that export and import go through: its database class and one row
// class per table, each declared once by its column list (column order, type codes, constraint
// texts, new-row values and the CREATE statements all come from it). Its tables have namesakes in
// MsgDB.db and groupmsg.db whose types differ in places; each file keeps its own. Row objects are
// used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "litesql/database.h"
#include "litesql/persistent.h"

// X(field, descriptor, kind, new-row value, options); see litesql/persistent.h.
#define RECORDDB_CHATMSG_COLUMNS(X)                                                    \
  X(msgid, Msgid, bigint, 0, litesql::ColumnOptions())                                 \
  X(msgType, MsgType, integer, 0, litesql::ColumnOptions())                            \
  X(handleType, HandleType, integer, 0, litesql::ColumnOptions())                      \
  X(chattime, Chattime, integer, 0, litesql::ColumnOptions())                          \
  X(fileid, Fileid, bigint, 0, litesql::ColumnOptions())                               \
  X(filesize, Filesize, bigint, 0, litesql::ColumnOptions())                           \
  X(filepath, Filepath, string, 0, litesql::ColumnOptions())                           \
  X(msgGuid, MsgGuid, string, 0, litesql::ColumnOptions(" UNIQUE ON CONFLICT IGNORE")) \
  X(touid, Touid, bigint, 0, litesql::ColumnOptions())                                 \
  X(fromuid, Fromuid, bigint, 0, litesql::ColumnOptions())                             \
  X(timeclient, Timeclient, bigint, 0, litesql::ColumnOptions())                       \
  X(clienttime, Clienttime, string, 0, litesql::ColumnOptions())                       \
  X(fontface, Fontface, string, 0, litesql::ColumnOptions())                           \
  X(fontcolor, Fontcolor, integer, 0, litesql::ColumnOptions())                        \
  X(fontflag, Fontflag, integer, 0, litesql::ColumnOptions())                          \
  X(fontsize, Fontsize, integer, 0, litesql::ColumnOptions())                          \
  X(msg, Msg, string, 0, litesql::ColumnOptions())                                     \
  X(piccount, Piccount, integer, 0, litesql::ColumnOptions())                          \
  X(picpathname, Picpathname, string, 0, litesql::ColumnOptions())                     \
  X(isExe, IsExe, boolean, false, litesql::ColumnOptions())                            \
  X(isread, Isread, boolean, false, litesql::ColumnOptions())

#define RECORDDB_CHATIMAGE_COLUMNS(X)                      \
  X(msgGuid, MsgGuid, string, 0, litesql::ColumnOptions()) \
  X(fromuid, Fromuid, bigint, 0, litesql::ColumnOptions()) \
  X(touid, Touid, bigint, 0, litesql::ColumnOptions())     \
  X(image, Image, string, 0, litesql::ColumnOptions())

#define RECORDDB_BULLETIN_COLUMNS(X)                                                   \
  X(msgid, Msgid, bigint, 0, litesql::ColumnOptions())                                 \
  X(msgGuid, MsgGuid, string, 0, litesql::ColumnOptions(" UNIQUE ON CONFLICT IGNORE")) \
  X(groupid, Groupid, string, 0, litesql::ColumnOptions())                             \
  X(fromuid, Fromuid, bigint, 0, litesql::ColumnOptions())                             \
  X(touid, Touid, bigint, 0, litesql::ColumnOptions())                                 \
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

#define RECORDDB_GROUPMESSAGE_COLUMNS(X)                                               \
  X(groupID, GroupID, bigint, 0, litesql::ColumnOptions())                             \
  X(sendUserID, SendUserID, bigint, 0, litesql::ColumnOptions())                       \
  X(msgid, Msgid, bigint, 0, litesql::ColumnOptions())                                 \
  X(msgType, MsgType, integer, 0, litesql::ColumnOptions())                            \
  X(msgGuid, MsgGuid, string, 0, litesql::ColumnOptions(" UNIQUE ON CONFLICT IGNORE")) \
  X(timeclient, Timeclient, bigint, 0, litesql::ColumnOptions())                       \
  X(clienttime, Clienttime, string, 0, litesql::ColumnOptions())                       \
  X(fontface, Fontface, string, 0, litesql::ColumnOptions())                           \
  X(fontcolor, Fontcolor, bigint, 0, litesql::ColumnOptions())                         \
  X(fontflag, Fontflag, integer, 0, litesql::ColumnOptions())                          \
  X(fontsize, Fontsize, integer, 0, litesql::ColumnOptions())                          \
  X(msg, Msg, string, 0, litesql::ColumnOptions())                                     \
  X(piccount, Piccount, integer, 0, litesql::ColumnOptions())                          \
  X(picpathname, Picpathname, string, 0, litesql::ColumnOptions())                     \
  X(isread, Isread, boolean, false, litesql::ColumnOptions())

#define RECORDDB_GROUPCHATIMAGE_COLUMNS(X)                 \
  X(msgGuid, MsgGuid, string, 0, litesql::ColumnOptions()) \
  X(groupid, Groupid, bigint, 0, litesql::ColumnOptions()) \
  X(fromuid, Fromuid, bigint, 0, litesql::ColumnOptions()) \
  X(image, Image, string, 0, litesql::ColumnOptions())

namespace RecordDatabase {

// The archived chat messages, chat images, bulletins, group messages and group chat images. The
// three message tables are unique by msgGuid: a repeated one is skipped by the database and its
// update() leaves the object not stored with id 0.
class ChatMsg : public litesql::Persistent {
  LITESQL_ROW_CLASS(ChatMsg, RECORDDB_CHATMSG_COLUMNS)
};

class ChatImage : public litesql::Persistent {
  LITESQL_ROW_CLASS(ChatImage, RECORDDB_CHATIMAGE_COLUMNS)
};

class Bulletin : public litesql::Persistent {
  LITESQL_ROW_CLASS(Bulletin, RECORDDB_BULLETIN_COLUMNS)
};

class GroupMessage : public litesql::Persistent {
  LITESQL_ROW_CLASS(GroupMessage, RECORDDB_GROUPMESSAGE_COLUMNS)
};

class GroupChatImage : public litesql::Persistent {
  LITESQL_ROW_CLASS(GroupChatImage, RECORDDB_GROUPCHATIMAGE_COLUMNS)
};

// The database class of Record.db. Construction opens the file (litesql::Database; throws its
// exceptions); it creates and checks nothing.
class RecordDB : public litesql::Database {
 public:
  RecordDB(std::string backendType, std::string connInfo);
  // The 11 items: schema_, the five tables, their five id indexes (no sequences with sqlite3).
  // Built anew on every call; touches no shared state.
  std::vector<SchemaItem> getSchema() const override;
  // The one-time initialisation: Record.db has nothing to set up, so it does nothing.
  static void initialize();
};

}  // namespace RecordDatabase
