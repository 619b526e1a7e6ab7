// The chat message store of MsgDB.db ("ChatMsg_"): the insert, the deletes and read marks under the
// chat-message lock, and the whole-list reads into ChatMsgInfo records.
#include <algorithm>

#include "db/history_index.h"
#include "db/msg_db_access.h"
#include "db/record_rows.h"
#include "litesql/datasource.h"
#include "public/number_text.h"

namespace velotrix {
namespace {

using history::TimeColumn;
using MsgDatabase::ChatMsg;

const std::string kChatMsgTable(ChatMsg::table__);
// Names a statement of a listed read mark carries.
constexpr size_t kListedPerStatement = 500;

// The messages exchanged with the user, for deletes.
litesql::Expr OfContact(int32_t userId) {
  const std::string id = NumberToText(userId);
  return ChatMsg::Fromuid == id || ChatMsg::Touid == id;
}

// The messages exchanged with the user, for reads: the time of a received message must be valid,
// a sent one is returned whatever its time.
litesql::Expr ReadOfContact(int32_t userId) {
  const std::string id = NumberToText(userId);
  return (history::ValidRows(TimeColumn::kClienttime) && ChatMsg::Fromuid == id) ||
         ChatMsg::Touid == id;
}

void AppendInfos(const std::vector<ChatMsg>& rows, std::vector<ChatMsgInfo>& out) {
  for (const ChatMsg& row : rows) out.push_back(history::ChatRowToInfo(row));
}

}  // namespace

void CMsgDBAccess::DeleteOfContact(const MsgDatabase::MsgDB& db, int32_t userId) {
  db.delete_(kChatMsgTable, OfContact(userId));
}

void CMsgDBAccess::StoreChatMsg(const MsgDatabase::MsgDB& db, const ChatMsgInfo& message) {
  ChatMsg row(db);
  history::ChatMsgInfoToRow(message, *links_, row);
  row.update();
  // A guid already stored leaves the id 0: nothing was added.
  words_.AddWordsOfRow(db, row.id.value(), row.msg.value());
}

bool CMsgDBAccess::InsertChatMsg(const ChatMsgInfo& message) {
  CAutoLock guard(&chatMsgLock_);
  return Run([&](const MsgDatabase::MsgDB& db) {
    // The row and its words land together (in the caller's batch when one is open), so the word
    // table never lacks a stored message.
    db::JoinedTransaction transaction(db);
    StoreChatMsg(db, message);
    transaction.Commit();
  });
}

bool CMsgDBAccess::InsertChatMsgs(const std::vector<ChatMsgInfo>& messages) {
  CAutoLock guard(&chatMsgLock_);
  return Run([&](const MsgDatabase::MsgDB& db) {
    db::JoinedTransaction transaction(db);
    // The writer's batches: the rows bound straight to the table's insert, which the connection
    // prepares once, without a row object each.
    for (const ChatMsgInfo& message : messages) {
      const history::ChatMsgInsert row(message, *links_);
      const litesql::ExecResult stored =
          db.runStatement(history::ChatMsgInsert::Sql(), row.Values());
      // A guid already stored adds no row, and no words.
      words_.AddWordsOfRow(db, stored.changes != 0 ? stored.lastInsertRowid : 0, message.msg);
    }
    transaction.Commit();
  });
}

bool CMsgDBAccess::DeleteChatMsg(const std::string& guid) {
  return ChangeRows(
      [&](const MsgDatabase::MsgDB& db) { db.delete_(kChatMsgTable, ChatMsg::MsgGuid == guid); });
}

bool CMsgDBAccess::DeleteContactChatMsgs(int32_t userId) {
  return ChangeRows([&](const MsgDatabase::MsgDB& db) { DeleteOfContact(db, userId); });
}

bool CMsgDBAccess::DeleteContactGroupChatMsgs(int32_t contactGroupId) {
  if (Database() == nullptr) return false;
  // The contact cache is asked before the chat-message lock is taken, so that this lock is never
  // held while waiting for the contact cache's.
  std::vector<FriendInfo> members;
  links_->GetContactGroupMembers(contactGroupId, members);
  return ChangeRows([&](const MsgDatabase::MsgDB& db) {
    for (const FriendInfo& member : members) DeleteOfContact(db, member.userId);
  });
}

bool CMsgDBAccess::DeleteAllChatMsgs() {
  return ChangeRows([&](const MsgDatabase::MsgDB& db) { words_.DeleteAllRows(db); });
}

bool CMsgDBAccess::DeleteDeletedContactsChatMsgs() {
  if (Database() == nullptr) return false;
  // Asked before the lock, as above; the contact cache asks this object's reads in turn.
  const std::vector<FriendInfo> contacts = links_->GetDeletedContactsWithHistory();
  return ChangeRows([&](const MsgDatabase::MsgDB& db) {
    for (const FriendInfo& contact : contacts) DeleteOfContact(db, contact.userId);
  });
}

bool CMsgDBAccess::MarkContactChatMsgsRead(int32_t userId) {
  return ChangeRows([&](const MsgDatabase::MsgDB& db) {
    db.query("update ChatMsg_ set isread_=1 where isread_=0 AND fromuid_=?;",
             {NumberToText(userId)});
  });
}

bool CMsgDBAccess::MarkListedChatMsgsRead(int32_t userId, const std::vector<std::string>& msgGuids,
                                          const std::vector<int64_t>& rowIds) {
  return ChangeRows([&](const MsgDatabase::MsgDB& db) {
    db::JoinedTransaction transaction(db);
    const std::string sender = NumberToText(userId);
    // In statements of at most kListedPerStatement names: SQLite takes 999 values at most. Each
    // named row is found through the list's column (the unique guid index, or the row id); the
    // unary "+" keeps SQLite from reading every unread row of the sender through ChatMsg_unread_
    // instead, once per statement, which costs a long list the square of its length.
    const auto markListed = [&](const char* column, const auto& names) {
      for (size_t at = 0; at < names.size(); at += kListedPerStatement) {
        const size_t count = std::min(kListedPerStatement, names.size() - at);
        std::string sql = std::string("update ChatMsg_ set isread_=1 where ") + column + " IN (?";
        litesql::Params params{names[at]};
        for (size_t i = at + 1; i < at + count; ++i) {
          sql += ",?";
          params.emplace_back(names[i]);
        }
        params.emplace_back(sender);
        db.execute(sql + ") AND +isread_=0 AND +fromuid_=?", params);
      }
    };
    markListed("msgGuid_", msgGuids);
    markListed("id_", rowIds);
    transaction.Commit();
  });
}

bool CMsgDBAccess::MarkAllChatMsgsRead() {
  return ChangeRows([&](const MsgDatabase::MsgDB& db) {
    db.query("update ChatMsg_ set isread_=1 where isread_=0;");
  });
}

bool CMsgDBAccess::GetAllChatMessages(std::vector<ChatMsgInfo>& out) {
  return RunRead(db::ReadKind::kLong, [&](const MsgDatabase::MsgDB& db) {
    AppendInfos(litesql::select<ChatMsg>(db, history::ValidRows(TimeColumn::kClienttime)).all(),
                out);
  });
}

bool CMsgDBAccess::GetContactChatMessages(int32_t userId, std::vector<ChatMsgInfo>& out) {
  return RunRead(db::ReadKind::kLong, [&](const MsgDatabase::MsgDB& db) {
    AppendInfos(litesql::select<ChatMsg>(db, ReadOfContact(userId)).all(), out);
  });
}

bool CMsgDBAccess::GetContactGroupChatMessages(int32_t contactGroupId,
                                               std::vector<ChatMsgInfo>& out) {
  if (Database() == nullptr) return false;
  std::vector<FriendInfo> members;
  links_->GetContactGroupMembers(contactGroupId, members);
  return RunRead(db::ReadKind::kLong, [&](const MsgDatabase::MsgDB& db) {
    for (const FriendInfo& member : members) {
      AppendInfos(litesql::select<ChatMsg>(db, ReadOfContact(member.userId)).all(), out);
    }
  });
}

bool CMsgDBAccess::GetDeletedContactsChatMessages(std::vector<ChatMsgInfo>& out) {
  if (Database() == nullptr) return false;
  const std::vector<FriendInfo> contacts = links_->GetDeletedContactsWithHistory();
  return RunRead(db::ReadKind::kLong, [&](const MsgDatabase::MsgDB& db) {
    for (const FriendInfo& contact : contacts) {
      AppendInfos(litesql::select<ChatMsg>(db, ReadOfContact(contact.userId)).all(), out);
    }
  });
}

bool CMsgDBAccess::GetFileMsgPath(int32_t senderId, int32_t fileId, std::string& path) {
  return RunRead(db::ReadKind::kLong, [&](const MsgDatabase::MsgDB& db) {
    const std::vector<ChatMsg> rows =
        litesql::select<ChatMsg>(db, ChatMsg::Fromuid == NumberToText(senderId) &&
                                         ChatMsg::Fileid == NumberToText(fileId))
            .orderBy(ChatMsg::Clienttime, false)
            .limit(1)
            .all();
    if (!rows.empty()) path = rows.front().filepath;
  });
}

}  // namespace velotrix
