// groupmsg.db, the group chat history of one account: its database class and one row class per
// table, each declared once by its column list (column order, type codes, constraint texts, new-row
// values and the CREATE statements all come from it). Row objects are used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "litesql/database.h"
#include "litesql/persistent.h"

// X(field, descriptor, kind, new-row value, options); see litesql/persistent.h. The group, sender,
// message number, colour and size of GroupMessage_ are texts here; Record.db holds them as numbers.
#define GROUPMSGDB_GROUPMESSAGE_COLUMNS(X)                                             \
  X(groupID, GroupID, string, 0, litesql::ColumnOptions())                             \
  X(sendUserID, SendUserID, string, 0, litesql::ColumnOptions())                       \
  X(msgid, Msgid, string, 0, litesql::ColumnOptions())                                 \
  X(msgType, MsgType, integer, 0, litesql::ColumnOptions())                            \
  X(msgGuid, MsgGuid, string, 0, litesql::ColumnOptions(" UNIQUE ON CONFLICT IGNORE")) \
  X(timeclient, Timeclient, bigint, 0, litesql::ColumnOptions())                       \
  X(clienttime, Clienttime, string, 0, litesql::ColumnOptions())                       \
  X(fontface, Fontface, string, 0, litesql::ColumnOptions())                           \
  X(fontcolor, Fontcolor, string, 0, litesql::ColumnOptions())                         \
  X(fontflag, Fontflag, integer, 0, litesql::ColumnOptions())                          \
  X(fontsize, Fontsize, string, 0, litesql::ColumnOptions())                           \
  X(msg, Msg, string, 0, litesql::ColumnOptions())                                     \
  X(piccount, Piccount, integer, 0, litesql::ColumnOptions())                          \
  X(picpathname, Picpathname, string, 0, litesql::ColumnOptions())                     \
  X(isread, Isread, boolean, false, litesql::ColumnOptions())

#define GROUPMSGDB_GROUPCHATIMAGE_COLUMNS(X)               \
  X(msgGuid, MsgGuid, string, 0, litesql::ColumnOptions()) \
  X(groupid, Groupid, bigint, 0, litesql::ColumnOptions()) \
  X(fromuid, Fromuid, bigint, 0, litesql::ColumnOptions()) \
  X(image, Image, string, 0, litesql::ColumnOptions())

namespace GroupMsgDatabase {

// One group chat message. A message whose msgGuid is stored already is skipped by the database:
// its update() leaves it not stored with id 0.
class GroupMessage : public litesql::Persistent {
  LITESQL_ROW_CLASS(GroupMessage, GROUPMSGDB_GROUPMESSAGE_COLUMNS)
};

// One image of a group chat message, joined to it by msgGuid (not unique).
class GroupChatImage : public litesql::Persistent {
  LITESQL_ROW_CLASS(GroupChatImage, GROUPMSGDB_GROUPCHATIMAGE_COLUMNS)
};

// The database class of groupmsg.db. Construction opens the file (litesql::Database; throws its
// exceptions); it creates and checks nothing.
class GroupMsg : public litesql::Database {
 public:
  GroupMsg(std::string backendType, std::string connInfo);
  // The 5 items: schema_, the two tables, their two id indexes (no sequences with sqlite3).
  // Built anew on every call; touches no shared state.
  std::vector<SchemaItem> getSchema() const override;
  // The one-time initialisation: groupmsg.db has nothing to set up, so it does nothing.
  static void initialize();
};

}  // namespace GroupMsgDatabase
